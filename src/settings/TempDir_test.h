// A fixture for tests that work on real files: each test gets a directory
// of its own, m_dir, under the system's temporary directory, named after
// the process and the test so that test processes running side by side
// never share one. It is empty when the test starts and removed, with
// everything in it, when the test ends.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#endif

#include <filesystem>
#include <string>

class CTempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("lanvoy-" + std::to_string(Pid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static long Pid() {
#ifdef _WIN32
        return static_cast<long>(GetCurrentProcessId());
#else
        return static_cast<long>(getpid());
#endif
    }

    std::filesystem::path m_dir;
};
