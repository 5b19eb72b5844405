#include "win32/BoundedLogFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "win32/WinText.h"

namespace {

// A folder of its own under the temporary folder, named outside code page
// 936 so that the wide calls are needed, removed with its files.
class BoundedLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t aTemp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, aTemp), 0u);
        m_strDir =
            Narrow(aTemp) + "lanvoy-log-\xD0\x96\xC3\xA9-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Widen(m_strDir).c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        m_strPath = m_strDir + "\\Lanvoy.log";
        DeleteFileW(Widen(m_strPath).c_str());
        DeleteFileW(Widen(m_strPath + ".1").c_str());
    }
    void TearDown() override {
        m_log.Close();
        DeleteFileW(Widen(m_strPath).c_str());
        DeleteFileW(Widen(m_strPath + ".1").c_str());
        RemoveDirectoryW(Widen(m_strDir).c_str());
    }

    static bool Exists(const std::string& strPath) {
        return GetFileAttributesW(Widen(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // The file's bytes, read while the log holds it open.
    static std::string Contents(const std::string& strPath) {
        const HANDLE h = CreateFileW(Widen(strPath).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return "<missing>";
        }
        std::string str;
        char aBuf[4096];
        DWORD n = 0;
        while (ReadFile(h, aBuf, sizeof aBuf, &n, nullptr) && n > 0) {
            str.append(aBuf, n);
        }
        CloseHandle(h);
        return str;
    }
    static std::string Line(int n) {
        char aBuf[32];
        std::snprintf(aBuf, sizeof aBuf, "line %04d\r\n", n);  // 11 bytes
        return aBuf;
    }

    std::string m_strDir;
    std::string m_strPath;
    CBoundedLogFile m_log;
};

const std::string kBom = CBoundedLogFile::UTF8_BOM;

TEST_F(BoundedLogFileTest, NewFileStartsWithTheMarkAndKeepsWhatWasThere) {
    ASSERT_EQ(m_log.Open(m_strPath, 1000), 0u);
    EXPECT_EQ(m_log.Write("[2026-12-20 18:00:00] 中转启动\r\n"), 0u);
    m_log.Close();
    // Opened again (a restart): appended, no second mark.
    ASSERT_EQ(m_log.Open(m_strPath, 1000), 0u);
    EXPECT_EQ(m_log.Write(Line(1)), 0u);
    EXPECT_EQ(Contents(m_strPath), kBom + "[2026-12-20 18:00:00] 中转启动\r\n" + Line(1));
    EXPECT_FALSE(Exists(m_strPath + ".1"));
}

TEST_F(BoundedLogFileTest, RotatesAtTheBoundKeepingOneOlderFile) {
    // 3 + 9 * 11 = 102 bytes fit into 105; the tenth line would not.
    ASSERT_EQ(m_log.Open(m_strPath, 105), 0u);
    std::string strFirst = kBom;
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(m_log.Write(Line(i)), 0u);
        strFirst += Line(i);
    }
    EXPECT_FALSE(Exists(m_strPath + ".1"));
    ASSERT_EQ(m_log.Write(Line(9)), 0u);
    EXPECT_EQ(Contents(m_strPath + ".1"), strFirst);
    EXPECT_EQ(Contents(m_strPath), kBom + Line(9));
    // The next rotation replaces the older file: only two files are kept.
    std::string strSecond = kBom + Line(9);
    for (int i = 10; i < 18; ++i) {
        ASSERT_EQ(m_log.Write(Line(i)), 0u);
        strSecond += Line(i);
    }
    ASSERT_EQ(m_log.Write(Line(18)), 0u);
    EXPECT_EQ(Contents(m_strPath + ".1"), strSecond);
    EXPECT_EQ(Contents(m_strPath), kBom + Line(18));
}

TEST_F(BoundedLogFileTest, TheBoundHoldsAcrossARestartAndForAnOversizedWrite) {
    ASSERT_EQ(m_log.Open(m_strPath, 50), 0u);
    ASSERT_EQ(m_log.Write(Line(0) + Line(1) + Line(2)), 0u);  // 3 + 33 bytes
    m_log.Close();
    ASSERT_EQ(m_log.Open(m_strPath, 50), 0u);  // the size already there counts
    ASSERT_EQ(m_log.Write(Line(3) + Line(4)), 0u);
    EXPECT_EQ(Contents(m_strPath + ".1"), kBom + Line(0) + Line(1) + Line(2));
    // A write larger than the bound goes whole into a fresh file.
    std::string strBig;
    for (int i = 5; i < 12; ++i) {
        strBig += Line(i);
    }
    ASSERT_EQ(m_log.Write(strBig), 0u);
    EXPECT_EQ(Contents(m_strPath + ".1"), kBom + Line(3) + Line(4));
    EXPECT_EQ(Contents(m_strPath), kBom + strBig);
}

TEST_F(BoundedLogFileTest, AFileRemovedUnderItIsMadeAgainAtTheRotation) {
    ASSERT_EQ(m_log.Open(m_strPath, 40), 0u);
    ASSERT_EQ(m_log.Write(Line(0) + Line(1)), 0u);
    ASSERT_TRUE(DeleteFileW(Widen(m_strPath).c_str()));
    // Windows keeps a file that is deleted while open until its last
    // handle goes; the next rotation starts a new one either way.
    ASSERT_EQ(m_log.Write(Line(2) + Line(3)), 0u);
    ASSERT_EQ(m_log.Write(Line(4)), 0u);
    EXPECT_EQ(Contents(m_strPath), kBom + Line(2) + Line(3) + Line(4));
}

TEST_F(BoundedLogFileTest, AFolderThatIsMissingFailsWithItsCode) {
    EXPECT_EQ(m_log.Open(m_strDir + "\\no such folder\\Lanvoy.log", 100),
              static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(m_log.IsOpen());
    EXPECT_EQ(m_log.Write(Line(0)), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
