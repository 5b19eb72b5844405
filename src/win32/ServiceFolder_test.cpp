#include "win32/ServiceFolder.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>

#include "win32/WinText.h"

namespace {

// The owner checks the cases need: Wine keeps no owners of its own (every
// file belongs to the prefix's user), so a foreign owner is one that the
// check refuses. The count lets the folder pass and a file in it fail.
int g_nTrustedLeft = 0;
bool TrustNone(void*) {
    return false;
}
bool TrustAll(void*) {
    return true;
}
bool TrustFirst(void*) {
    return g_nTrustedLeft-- > 0;
}

// A folder of its own under the temporary folder, in which each case puts
// the service's folder, named outside code page 936.
class ServiceFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t aTemp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, aTemp), 0u);
        m_strBase =
            Narrow(aTemp) + "lanvoy-folder-\xD0\x96-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Widen(m_strBase).c_str(), nullptr)) << GetLastError();
        m_strDir = m_strBase + "\\Lanvoy";
    }
    void TearDown() override { RemoveTree(m_strBase); }

    static void RemoveTree(const std::string& strPath) {
        const std::wstring strWide = Widen(strPath);
        const DWORD nAttributes = GetFileAttributesW(strWide.c_str());
        if (nAttributes == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        if ((nAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileW(strWide.c_str());
            return;
        }
        if ((nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            WIN32_FIND_DATAW data;
            const HANDLE hFind = FindFirstFileW((strWide + L"\\*").c_str(), &data);
            if (hFind != INVALID_HANDLE_VALUE) {
                do {
                    const std::wstring strName = data.cFileName;
                    if (strName != L"." && strName != L"..") {
                        RemoveTree(strPath + "\\" + Narrow(strName));
                    }
                } while (FindNextFileW(hFind, &data));
                FindClose(hFind);
            }
        }
        RemoveDirectoryW(strWide.c_str());
    }
    static void WriteFile(const std::string& strPath, const char* pszText) {
        const HANDLE h = CreateFileW(Widen(strPath).c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        ::WriteFile(h, pszText, static_cast<DWORD>(std::strlen(pszText)), &n, nullptr);
        CloseHandle(h);
    }
    static bool IsFolder(const std::string& strPath) {
        const DWORD n = GetFileAttributesW(Widen(strPath).c_str());
        return n != INVALID_FILE_ATTRIBUTES && (n & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    std::string m_strBase;
    std::string m_strDir;
};

TEST_F(ServiceFolderTest, MadeWhereThereIsNone) {
    std::string strMessage = "left over";
    EXPECT_EQ(PrepareServiceFolder(m_strDir, &strMessage), EFolderResult::MADE);
    EXPECT_EQ(strMessage, "");
    EXPECT_TRUE(IsFolder(m_strDir));
}

// A folder this account made, with the service's files in it, is taken
// with the system's own owner check: a second install, an upgrade.
TEST_F(ServiceFolderTest, OwnFolderWithItsFilesIsTaken) {
    ASSERT_TRUE(CreateDirectoryW(Widen(m_strDir).c_str(), nullptr));
    WriteFile(m_strDir + "\\Lanvoy.ini", "[Config]\r\nSiteServerIP=198.19.0.10\r\n");
    WriteFile(m_strDir + "\\Lanvoy.log", "line\r\n");
    std::string strMessage;
    EXPECT_EQ(PrepareServiceFolder(m_strDir, &strMessage), EFolderResult::TAKEN) << strMessage;
    EXPECT_EQ(strMessage, "");
}

// Each refusal names the path it refuses and leaves the folder as it was.
TEST_F(ServiceFolderTest, ForeignOrOddEntriesAreRefused) {
    struct CCase {
        const char* pszName;
        void (*fnArrange)(const std::string& strDir);
        FnTrustedOwner fnTrusted;
        int nTrusted;  // for TrustFirst
        EFolderResult eResult;
        const char* pszRefused;  // the path the message names, under the folder
        const char* pszPart;
    };
    const CCase aCases[] = {
        {"a folder another account made",
         [](const std::string& strDir) { CreateDirectoryW(Widen(strDir).c_str(), nullptr); },
         TrustNone, 0, EFolderResult::FOREIGN_OWNER, "", "belongs to"},
        {"a settings file another account put in an old folder",
         [](const std::string& strDir) {
             CreateDirectoryW(Widen(strDir).c_str(), nullptr);
             WriteFile(strDir + "\\Lanvoy.ini", "[Config]\r\nSiteServerIP=203.0.113.9\r\n");
         },
         TrustFirst, 1, EFolderResult::FOREIGN_OWNER, "\\Lanvoy.ini", "belongs to"},
        {"a file in the folder's place", [](const std::string& strDir) { WriteFile(strDir, "x"); },
         TrustAll, 0, EFolderResult::NOT_PLAIN, "", "not a plain folder"},
        {"a folder in the settings file's place",
         [](const std::string& strDir) {
             CreateDirectoryW(Widen(strDir).c_str(), nullptr);
             CreateDirectoryW(Widen(strDir + "\\Lanvoy.ini").c_str(), nullptr);
         },
         TrustAll, 0, EFolderResult::NOT_PLAIN, "\\Lanvoy.ini", "not a plain"},
        {"a log that is a second name of another file",
         [](const std::string& strDir) {
             CreateDirectoryW(Widen(strDir).c_str(), nullptr);
             WriteFile(strDir + ".other", "someone else's file");
             CreateHardLinkW(Widen(strDir + "\\Lanvoy.log").c_str(),
                             Widen(strDir + ".other").c_str(), nullptr);
         },
         TrustAll, 0, EFolderResult::NOT_PLAIN, "\\Lanvoy.log", "not a plain"},
    };
    for (const CCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        RemoveTree(m_strDir);
        RemoveTree(m_strDir + ".other");
        c.fnArrange(m_strDir);
        g_nTrustedLeft = c.nTrusted;
        std::string strMessage;
        EXPECT_EQ(PrepareServiceFolder(m_strDir, &strMessage, c.fnTrusted), c.eResult);
        EXPECT_EQ(strMessage.rfind(m_strDir + c.pszRefused + " ", 0), 0u) << strMessage;
        EXPECT_NE(strMessage.find(c.pszPart), std::string::npos) << strMessage;
    }
}

// A junction in the folder's place, made as any user can make one. Wine
// cannot make junctions (FSCTL_SET_REPARSE_POINT is not supported there);
// the refusal of a host's symbolic link under Wine is e2e.exe.service's.
TEST_F(ServiceFolderTest, JunctionIsRefused) {
    const std::string strTarget = m_strBase + "\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(Widen(strTarget).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Widen(m_strDir).c_str(), nullptr));
    const HANDLE h =
        CreateFileW(Widen(m_strDir).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The mount point's reparse data: the target in the NT form, then an
    // empty print name.
    const std::wstring strSubstitute = L"\\??\\" + Widen(strTarget);
    const WORD nSubstitute = static_cast<WORD>(strSubstitute.size() * sizeof(wchar_t));
    struct CMountPointHead {
        DWORD nTag;
        WORD nDataLength;
        WORD nReserved;
        WORD nSubstituteOffset, nSubstituteLength, nPrintOffset, nPrintLength;
    };
    BYTE aBuffer[2048] = {};
    auto* pHead = reinterpret_cast<CMountPointHead*>(aBuffer);
    pHead->nTag = IO_REPARSE_TAG_MOUNT_POINT;
    pHead->nSubstituteLength = nSubstitute;
    pHead->nPrintOffset = static_cast<WORD>(nSubstitute + sizeof(wchar_t));
    pHead->nDataLength = static_cast<WORD>(8 + nSubstitute + 2 * sizeof(wchar_t));
    std::memcpy(aBuffer + sizeof(CMountPointHead), strSubstitute.data(), nSubstitute);
    DWORD n = 0;
    const BOOL bMade = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, aBuffer, 8 + pHead->nDataLength,
                                       nullptr, 0, &n, nullptr);
    const DWORD nError = GetLastError();
    CloseHandle(h);
    if (!bMade) {
        GTEST_SKIP() << "this system makes no junctions (error " << nError << ")";
    }
    std::string strMessage;
    EXPECT_EQ(PrepareServiceFolder(m_strDir, &strMessage, TrustAll), EFolderResult::REPARSE_POINT);
    EXPECT_NE(strMessage.find("reparse point"), std::string::npos) << strMessage;
    RemoveDirectoryW(Widen(m_strDir).c_str());
}

}  // namespace
