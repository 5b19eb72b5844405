// The step of ReplaceFileContents on Windows that puts the written temporary
// file in place of an existing file (ReplaceFile). Tests set a step of their
// own to make it fail the ways Windows documents, such as failing after the
// old file is already gone; nullptr puts the real step back. Not for use
// while another thread writes settings.
#pragma once

#include <windows.h>

using ReplaceStepFn = BOOL (*)(const wchar_t* pszTarget, const wchar_t* pszReplacement);

// Returns the step that was in use.
ReplaceStepFn SetReplaceStep(ReplaceStepFn pfnStep);
