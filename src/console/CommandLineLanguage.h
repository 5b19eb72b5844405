// The language of the programs' command-line texts (usage, its errors,
// --help, what a command-line verb reports): Chinese where the user's
// language is Chinese, English otherwise. The English text is the key, and
// each one is a named constant of CommandLineTexts.h; the Chinese ones come
// from one catalogue, po/zh_CN.po. The relay's own log and window texts
// are Chinese everywhere and never pass through here.
//
// On Linux the lookup is gettext's, as in every Debian package: the
// locale's LC_MESSAGES (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) picks
// zh_CN/LC_MESSAGES/DOMAIN.mo, from a "locale" folder beside the program
// where there is one (the build tree) and from the system's locale folder
// otherwise. On Windows the same catalogue, compiled at build time, is a
// resource of the program, chosen by the user's UI language. Either way
// the lookup is this one function, so that a build without gettext (a
// static lanvoyd) can put a table behind it (CMessageCatalog reads the
// compiled file).
#pragma once

// Chooses the language once, at the start of main and before the first
// CommandLineText. pszDomain: the program's catalogue, named like it
// ("lanvoyd", "lanvoy"; unused on Windows). A program that never calls it
// gets the English texts.
void InitCommandLineLanguage(const char* pszDomain);

// The text in the user's language: its translation, or pszText itself
// where there is none. Texts that take arguments keep their conversions, so
// that the result is a format for FormatText like pszText. Always UTF-8, as
// the relay's own texts are.
const char* CommandLineText(const char* pszText);

// The translation where it takes the same arguments as the text (the same
// printf conversions, in the same order), the text itself otherwise: a
// catalogue of another version, or a damaged one, must not make printf
// read an argument that is not there.
const char* KeepConversions(const char* pszText, const char* pszTranslation);
