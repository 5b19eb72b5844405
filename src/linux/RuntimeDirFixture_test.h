// A private XDG_RUNTIME_DIR for the single-instance marker's tests: a fresh
// folder of this user's alone that the variable names while a case runs
// (put back as it was after), and child processes that take the marker and
// hold it until they are killed. A process that takes the marker holds it
// for good, so the test process itself never does.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class CRuntimeDirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char aDir[] = "/tmp/lanvoy-marker-XXXXXX";
        ASSERT_NE(mkdtemp(aDir), nullptr);
        m_strDir = aDir;
        const char* pszOld = std::getenv("XDG_RUNTIME_DIR");
        m_bHadXdg = pszOld != nullptr;
        m_strOldXdg = m_bHadXdg ? pszOld : "";
        setenv("XDG_RUNTIME_DIR", m_strDir.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid : m_vChildren) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        m_vChildren.clear();
        if (m_bHadXdg) {
            setenv("XDG_RUNTIME_DIR", m_strOldXdg.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(m_strDir);
    }

    // Runs fnTake in a child that then waits to be killed; the child's pid
    // once it says that fnTake succeeded, else -1. TearDown kills it.
    template <typename Fn>
    pid_t HoldInChild(Fn fnTake) {
        int aPipe[2];
        EXPECT_EQ(pipe(aPipe), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(aPipe[0]);
            const char ch = fnTake() ? '1' : '0';
            [[maybe_unused]] const ssize_t n = write(aPipe[1], &ch, 1);
            pause();
            _exit(0);
        }
        close(aPipe[1]);
        char ch = '0';
        const bool bHeld = read(aPipe[0], &ch, 1) == 1 && ch == '1';
        close(aPipe[0]);
        if (pid > 0) {
            m_vChildren.push_back(pid);
        }
        return bHeld ? pid : -1;
    }

    // Kills a child of HoldInChild and waits until it is gone: what it held
    // is left as a killed holder leaves it.
    void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        m_vChildren.erase(std::remove(m_vChildren.begin(), m_vChildren.end(), pid),
                          m_vChildren.end());
    }

    std::string m_strDir;

private:
    bool m_bHadXdg = false;
    std::string m_strOldXdg;
    std::vector<pid_t> m_vChildren;
};
