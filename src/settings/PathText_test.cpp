#include "settings/PathText.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace {

const CPathRules kPosix{"/", NoLeadBytes};
const CPathRules kWindows{"\\/", NoLeadBytes};
const CPathRules kWindows936{"\\/", IsCodePage936LeadByte};

struct SplitCase {
    const char* pszName;
    CPathRules rules;
    std::string strPath;
    std::string strDir;
    std::string strFileName;
};

// The cases where the callers' old helpers parted ways: the root, no
// separator at all, a backslash on POSIX, '/' and drives on Windows, and
// the trail byte 0x5C of a double-byte character.
TEST(PathTextTest, DirectoryAndFileName) {
    const SplitCase kCases[] = {
        {"PosixFile", kPosix, "/etc/lanvoy/lanvoy.ini", "/etc/lanvoy/", "lanvoy.ini"},
        {"PosixRoot", kPosix, "/lanvoy.ini", "/", "lanvoy.ini"},
        {"PosixRelative", kPosix, "cfg/lanvoy.ini", "cfg/", "lanvoy.ini"},
        {"NoSeparator", kPosix, "lanvoy.ini", "", "lanvoy.ini"},
        {"PosixBackslashIsAName", kPosix, "/tmp/a\\b.ini", "/tmp/", "a\\b.ini"},
        {"TrailingSeparator", kPosix, "/a/b/", "/a/b/", ""},
        {"Windows", kWindows, "C:\\Tools\\relay.ini", "C:\\Tools\\", "relay.ini"},
        {"WindowsSlash", kWindows, "C:/Tools/relay.ini", "C:/Tools/", "relay.ini"},
        {"WindowsMixed", kWindows, "C:\\Tools/sub\\relay.ini", "C:\\Tools/sub\\", "relay.ini"},
        {"DriveRoot", kWindows, "C:\\relay.ini", "C:\\", "relay.ini"},
        {"DriveRelative", kWindows, "C:relay.ini", "", "C:relay.ini"},
        {"RootOfTheDrive", kWindows, "\\relay.ini", "\\", "relay.ini"},
        {"Cp936TrailBackslashInName", kWindows936, "C:\\T\\\x81\x5C.ini", "C:\\T\\",
         "\x81\x5C.ini"},
        {"Cp936TrailBackslashInDirectory", kWindows936, "C:\\\x81\x5C\\x.ini", "C:\\\x81\x5C\\",
         "x.ini"},
        {"Cp936ReadAsSingleBytes", kWindows, "C:\\T\\\x81\x5C.ini", "C:\\T\\\x81\\", ".ini"},
    };
    for (const SplitCase& c : kCases) {
        EXPECT_EQ(DirOf(c.strPath, c.rules), c.strDir) << c.pszName;
        EXPECT_EQ(FileNameOf(c.strPath, c.rules), c.strFileName) << c.pszName;
        // Together they give the path back.
        EXPECT_EQ(DirOf(c.strPath, c.rules) + std::string(FileNameOf(c.strPath, c.rules)),
                  c.strPath)
            << c.pszName;
    }
}

struct PrefixCase {
    const char* pszName;
    CPathRules rules;
    std::string strDir;
    std::vector<std::string> vPrefixes;
};

TEST(PathTextTest, DirectoriesToMakeOutermostFirst) {
    const PrefixCase kCases[] = {
        {"Posix", kPosix, "/a/b/c", {"/a", "/a/b", "/a/b/c"}},
        {"PosixRelative", kPosix, "a/b", {"a", "a/b"}},
        {"EmptyComponents", kPosix, "//a//b/", {"//a", "//a//b"}},
        {"PosixRoot", kPosix, "/", {}},
        {"Empty", kPosix, "", {}},
        {"PosixBackslashIsAName", kPosix, "/a\\b", {"/a\\b"}},
        {"Windows", kWindows, "C:\\a\\b", {"C:", "C:\\a", "C:\\a\\b"}},
        {"WindowsMixedTrailing", kWindows, "C:/a\\b\\", {"C:", "C:/a", "C:/a\\b"}},
        {"Cp936TrailBackslash",
         kWindows936,
         "C:\\\x81\x5C\\b",
         {"C:", "C:\\\x81\x5C", "C:\\\x81\x5C\\b"}},
        {"Cp936LeadByteAtTheEnd", kWindows936, "C:\\a\x81", {"C:", "C:\\a\x81"}},
    };
    for (const PrefixCase& c : kCases) {
        EXPECT_EQ(DirectoryPrefixes(c.strDir, c.rules), c.vPrefixes) << c.pszName;
    }
}

TEST(PathTextTest, LastOfSkipsTrailBytes) {
    EXPECT_EQ(FindLastOf("a.b\x81.c", ".", IsCodePage936LeadByte), 1u);
    EXPECT_EQ(FindLastOf("a.b\x81.c", ".", NoLeadBytes), 4u);
    EXPECT_EQ(FindLastOf("abc", "./", NoLeadBytes), std::string_view::npos);
}

#ifdef _WIN32
// This platform's rules on Windows: paths are UTF-8 whatever the ANSI code
// page, so a name whose code page 936 form has the trail byte 0x5C (乗 is
// 0x81 0x5C there) is one whole name, with no lead bytes to respect.
TEST(PathTextTest, CodePage936TrailBytesNeverReachThePlatformRules) {
    EXPECT_EQ(DirOf("C:\\T\\乗.ini", PlatformPathRules()), "C:\\T\\");
    EXPECT_EQ(FileNameOf("C:\\T\\乗.ini", PlatformPathRules()), "乗.ini");
    EXPECT_EQ(DirectoryPrefixes("C:\\乗\\Ελληνικά", PlatformPathRules()),
              (std::vector<std::string>{"C:", "C:\\乗", "C:\\乗\\Ελληνικά"}));
}
#endif

}  // namespace
