// The service's folder, %ProgramData%\Lanvoy, as the install leaves it: the
// service reads its SiteServer from Lanvoy.ini there and writes its log
// there, so only administrators may decide what is in it. %ProgramData%
// lets every user make folders and files in it, and a folder made there
// inherits that; a user who made %ProgramData%\Lanvoy before the install
// (or a junction in its place, which needs no privilege and which a
// security call by name follows) would own what the service trusts.
//
// So the install makes the folder with a protected DACL of its own, which
// inherits nothing from %ProgramData%: SYSTEM and Administrators full
// control, LocalService (the service's account) modify, Users read, each
// for the folder and what comes into it, the owner Administrators. A
// folder that exists already is taken only if it is a plain folder (no
// reparse point: no junction, no symbolic link) owned by SYSTEM,
// Administrators, LocalService (the service itself) or the installing
// account, and its files Lanvoy.ini, Lanvoy.log and Lanvoy.log.1, where
// they exist, are plain files with one name each, owned likewise; it then
// gets the same DACL and owner, set through the handle that was checked,
// never by name again. Anything else is refused, and the refusal says what
// was found. What the folder holds besides those files is left alone.
#pragma once

#include <string>

enum class EFolderResult {
    MADE,           // the folder did not exist and is made
    TAKEN,          // it existed, passed the checks and has its DACL now
    REPARSE_POINT,  // refused: the folder or one of its files is a reparse point
    NOT_PLAIN,      // refused: not a folder, or a file that is not a plain one
    FOREIGN_OWNER,  // refused: the folder or one of its files has another owner
    DENIED,         // a system call was refused for lack of rights (its error in the message)
    FAILED,         // a system call failed otherwise (its error in the message)
};

// The owner check: true for an owner the service may trust. The default
// takes SYSTEM, Administrators, LocalService and the account the process
// runs as; tests give their own (Wine keeps no owners of its own).
using FnTrustedOwner = bool (*)(void* pOwnerSid);
bool IsTrustedOwner(void* pOwnerSid);

// Makes or checks strDir (UTF-8) as above, for the install and for the
// address stored by an administrator (--set-server), never for the service
// itself: its account may not give the folder that owner and DACL.
// *pMessage: for every result but MADE and TAKEN, the line to tell the
// person, naming the path. A process without an administrator's rights gets
// DENIED, from the call that needs them.
EFolderResult PrepareServiceFolder(const std::string& strDir, std::string* pMessage,
                                   FnTrustedOwner fnTrusted = IsTrustedOwner);

// The folder's security descriptor, in the system's string form.
inline constexpr wchar_t SERVICE_FOLDER_SDDL[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;0x1200a9;;;BU)";

// The refusals are command-line texts, in the user's language
// (CLI_FOLDER_* in CommandLineTexts.h); a failed call is named thus (the
// path, the call, the system's text and its code).
inline constexpr char TEXT_FOLDER_CALL_FAILED[] = "%s: %s: %s (%lu)";
