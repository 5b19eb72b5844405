// The settings write on Windows when its last step, ReplaceFile, fails the
// ways Windows documents: with the old file still there, or after the old
// file was already taken away.
#include "settings/FileIO_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ConsoleTexts.h"
#include "settings/FileIO.h"

namespace {

struct CReplaceFault {
    const char* pszName;
    DWORD nError;
    bool bOldFileGone;  // what the failed step left behind
    uint32_t nWantResult;
    const char* pszWantContents;
};

const CReplaceFault* s_pFault = nullptr;

BOOL FailingReplaceStep(const char* pszTarget, const char*) {
    if (s_pFault->bOldFileGone) {
        DeleteFileA(pszTarget);
    }
    SetLastError(s_pFault->nError);
    return FALSE;
}

std::vector<std::string> FilesIn(const std::string& strDir) {
    std::vector<std::string> v;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((strDir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        return v;
    }
    do {
        const std::string strName = fd.cFileName;
        if (strName != "." && strName != "..") {
            v.push_back(strName);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return v;
}

class ReplaceFaultTest : public ::testing::TestWithParam<CReplaceFault> {
protected:
    void SetUp() override {
        char aTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, aTemp);
        m_strDir = std::string(aTemp) + "lanvoy-fileio-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(m_strDir.c_str(), nullptr);
        m_strPath = m_strDir + "\\Lanvoy.ini";
        ASSERT_EQ(ReplaceFileContents(m_strPath, "[Config]\r\nSiteServerIP=1.1.1.1\r\n"), 0u);
        s_pFault = &GetParam();
        m_pfnOld = SetReplaceStep(FailingReplaceStep);
    }
    void TearDown() override {
        SetReplaceStep(m_pfnOld);
        for (const std::string& strName : FilesIn(m_strDir)) {
            DeleteFileA((m_strDir + "\\" + strName).c_str());
        }
        RemoveDirectoryA(m_strDir.c_str());
    }

    std::string m_strDir;
    std::string m_strPath;
    ReplaceStepFn m_pfnOld = nullptr;
};

TEST_P(ReplaceFaultTest, TheLastCopyIsNeverDeleted) {
    const CReplaceFault& fault = GetParam();
    EXPECT_EQ(ReplaceFileContents(m_strPath, "[Config]\r\nSiteServerIP=2.2.2.2\r\n"),
              fault.nWantResult);
    std::string strData;
    EXPECT_EQ(ReadWholeFile(m_strPath, SETTINGS_FILE_MAX_BYTES, &strData), 0u);
    EXPECT_EQ(strData, fault.pszWantContents);
    EXPECT_EQ(FilesIn(m_strDir), std::vector<std::string>{"Lanvoy.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFaultTest,
    ::testing::Values(
        // The old file is gone and the new one still has its temporary name:
        // it is moved into place.
        CReplaceFault{"ReplacementNotMoved", ERROR_UNABLE_TO_MOVE_REPLACEMENT, true, 0,
                      "[Config]\r\nSiteServerIP=2.2.2.2\r\n"},
        // Both files keep their names: the old one stays, the temporary one goes.
        CReplaceFault{"ReplacedNotRemoved", ERROR_UNABLE_TO_REMOVE_REPLACED, false,
                      ERROR_UNABLE_TO_REMOVE_REPLACED, "[Config]\r\nSiteServerIP=1.1.1.1\r\n"},
        CReplaceFault{"AccessDenied", ERROR_ACCESS_DENIED, false, ERROR_ACCESS_DENIED,
                      "[Config]\r\nSiteServerIP=1.1.1.1\r\n"}),
    [](const ::testing::TestParamInfo<CReplaceFault>& info) { return info.param.pszName; });

// Paths come from GetModuleFileNameA, in the ANSI code page; log lines are
// UTF-8. Run with a Chinese locale (code page 936) by the test command.
TEST(PathForLogTest, AChineseFolderNameShowsInTheLogLine) {
    if (GetACP() != 936) {
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 936";
    }
    const std::string strGbkPath = "C:\\\xD6\xD0\xCE\xC4\\Lanvoy.ini";  // C:\中文\Lanvoy.ini
    const std::string strLine = SettingsWriteFailedLine(strGbkPath, ERROR_ACCESS_DENIED);
    EXPECT_EQ(strLine.rfind("设置文件 C:\\中文\\Lanvoy.ini 写入出错 (", 0), 0u) << strLine;
    EXPECT_EQ(SettingsReadFailedLine(strGbkPath, ERROR_ACCESS_DENIED)
                  .rfind("设置文件 C:\\中文\\Lanvoy.ini 读取出错 (", 0),
              0u);
}

}  // namespace
