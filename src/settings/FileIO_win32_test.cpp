// The settings files on Windows: the write when its last step, ReplaceFile,
// fails the ways Windows documents (with the old file still there, or after
// the old file was already taken away); folders named in any language, also
// outside the ANSI code page; and the writability check, which must really
// try.
#include "settings/FileIO_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/FileIO.h"
#include "settings/PathText_win32.h"
#include "settings/SettingsPath.h"

namespace {

struct CReplaceFault {
    const char* pszName;
    DWORD nError;
    bool bOldFileGone;  // what the failed step left behind
    uint32_t nWantResult;
    const char* pszWantContents;
};

const CReplaceFault* s_pFault = nullptr;

BOOL FailingReplaceStep(const wchar_t* pszTarget, const wchar_t*) {
    if (s_pFault->bOldFileGone) {
        DeleteFileW(pszTarget);
    }
    SetLastError(s_pFault->nError);
    return FALSE;
}

// The names in a folder, as the system spells them, in UTF-8.
std::vector<std::string> FilesIn(const std::string& strDir) {
    std::vector<std::string> v;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(WidePath(strDir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        return v;
    }
    do {
        const std::wstring strName = fd.cFileName;
        if (strName != L"." && strName != L"..") {
            v.push_back(Utf8Path(strName.data(), strName.size()));
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return v;
}

// Removes a folder and everything in it.
void RemoveTree(const std::string& strDir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(WidePath(strDir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring strName = fd.cFileName;
            if (strName == L"." || strName == L"..") {
                continue;
            }
            const std::string strPath = strDir + "\\" + Utf8Path(strName.data(), strName.size());
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(strPath);
            } else {
                DeleteFileW(WidePath(strPath).c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(WidePath(strDir).c_str());
}

std::string TempFolder(const char* pszTag) {
    wchar_t aTemp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, aTemp);
    return Utf8Path(aTemp, n) + "lanvoy-" + pszTag + "-" + std::to_string(GetCurrentProcessId());
}

class ReplaceFaultTest : public ::testing::TestWithParam<CReplaceFault> {
protected:
    void SetUp() override {
        m_strDir = TempFolder("fileio");
        CreateDirectoryW(WidePath(m_strDir).c_str(), nullptr);
        m_strPath = m_strDir + "\\Lanvoy.ini";
        ASSERT_EQ(ReplaceFileContents(m_strPath, "[Config]\r\nSiteServerIP=1.1.1.1\r\n"), 0u);
        s_pFault = &GetParam();
        m_pfnOld = SetReplaceStep(FailingReplaceStep);
    }
    void TearDown() override {
        SetReplaceStep(m_pfnOld);
        RemoveTree(m_strDir);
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

// Folder names from several scripts: names that the ANSI code page 936
// cannot hold (ά, the emoji), and one whose 936 form has the trail byte
// 0x5C (乗 is 0x81 0x5C there).
struct CFolderName {
    const char* pszCase;
    const char* pszName;
};

const CFolderName kFolderNames[] = {
    {"Greek", "Ελληνικά"},          {"Emoji", "relay 😀"},
    {"Cyrillic", "Ретранслятор ά"}, {"Cp936TrailBackslash", "乗俓僜"},
    {"Mixed", "中转 Ελληνικά"},
};

class UnicodeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strBase = TempFolder("unicode");
        RemoveTree(m_strBase);
        ASSERT_EQ(CreateDirectories(m_strBase), 0u);
    }
    void TearDown() override { RemoveTree(m_strBase); }
    std::string m_strBase;
};

// The settings file in such a folder is made, found, read back and written
// over, and the folder's name is the system's own, not a lossy stand-in.
TEST_F(UnicodeFolderTest, SettingsInAFolderNamedInAnyLanguage) {
    for (const CFolderName& c : kFolderNames) {
        SCOPED_TRACE(c.pszCase);
        const std::string strDir = m_strBase + "\\" + c.pszName + "\\" + c.pszName;
        const std::string strIni = strDir + "\\Lanvoy.ini";
        ASSERT_EQ(CreateDirectories(strDir), 0u);
        EXPECT_TRUE(IsWritableDirectory(strDir));
        EXPECT_FALSE(PathExists(strIni));
        EXPECT_EQ(ReplaceFileContents(strIni, "[Config]\r\nSiteServerIP=1.1.1.1\r\n"), 0u);
        EXPECT_EQ(ReplaceFileContents(strIni, "[Config]\r\nSiteServerIP=2.2.2.2\r\n"), 0u);
        EXPECT_TRUE(PathExists(strIni));
        std::string strData;
        EXPECT_EQ(ReadWholeFile(strIni, SETTINGS_FILE_MAX_BYTES, &strData), 0u);
        EXPECT_EQ(strData, "[Config]\r\nSiteServerIP=2.2.2.2\r\n");
        EXPECT_EQ(FilesIn(m_strBase + "\\" + c.pszName), std::vector<std::string>{c.pszName});
        EXPECT_EQ(FilesIn(strDir), std::vector<std::string>{"Lanvoy.ini"});
        EXPECT_EQ(SettingsPathFor(strIni), strIni);
    }
}

bool UnderWine() {
    const HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    return hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

// The check makes a file and takes it away again: a folder that exists but
// takes no new file is not writable, however its attributes read, and a
// writable folder is left as it was.
TEST_F(UnicodeFolderTest, WritableMeansAFileCouldBeMade) {
    const std::string strDir = m_strBase + "\\Ελληνικά";
    ASSERT_EQ(CreateDirectories(strDir), 0u);
    EXPECT_TRUE(IsWritableDirectory(strDir));
    EXPECT_TRUE(IsWritableDirectory(strDir + "\\"));  // as DirOf gives it
    EXPECT_EQ(FilesIn(strDir), std::vector<std::string>{});
    // Neither a file nor a missing folder.
    ASSERT_EQ(ReplaceFileContents(strDir + "\\file", "x"), 0u);
    EXPECT_FALSE(IsWritableDirectory(strDir + "\\file"));
    EXPECT_FALSE(IsWritableDirectory(strDir + "\\missing"));
    if (!UnderWine()) {
        GTEST_SKIP() << "a folder that takes no file is only at hand under Wine";
    }
    // A folder of the host's /proc is a folder to Windows, but not even root
    // may make a file there; attributes alone call it writable.
    const DWORD nAttr = GetFileAttributesW(L"Z:\\proc");
    ASSERT_NE(nAttr, INVALID_FILE_ATTRIBUTES);
    ASSERT_NE(nAttr & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(IsWritableDirectory("Z:\\proc"));
    EXPECT_FALSE(IsWritableDirectory("Z:\\proc\\"));
}

}  // namespace
