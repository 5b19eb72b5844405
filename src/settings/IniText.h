// Reading and editing INI text in the profile format, line by line.
//
//   [Section]
//   Key=Value
//
// Section and key names compare without regard to ASCII case, with white
// space around names and values ignored; a value in matching quotes loses
// them. The first section of a name and its first key of a name count.
//
// IniSetValue changes only what it must: the key's own line when it exists,
// one new line at the end of the section's key lines when the key is new, or
// a new section at the end of the text. Every other byte, comments, blank
// lines, line endings and other sections and keys included, stays as it was.
#pragma once

#include <string>
#include <string_view>

// The key's value, or empty when the section or the key is missing;
// *pFound, when given, tells which.
std::string IniGetValue(std::string_view text, std::string_view section, std::string_view key,
                        bool* pFound = nullptr);

// The text with the key set to value. New lines end with the text's own line
// ending when it has one, else with strNewline.
// REQUIRES: section, key and value hold no line break.
std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, std::string_view strNewline);
