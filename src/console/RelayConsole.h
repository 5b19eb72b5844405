// CRelayConsole is the main window's logic, apart from any drawing: the
// order of the window's initialisation, the Apply flow, the Apply button's
// two states, the window menu's commands, and the closing. A front end (the
// Qt dialog, the Win32 dialog) renders IConsoleView and forwards its events
// to the On... operations. The relay it drives is the front end's
// CRelayCore, whose operations (opening and closing the endpoints, putting
// an address into service) the headless relay uses as they are.
//
// Initialisation, in this order: the About and statistics entries of the
// window menu, the
// icons, both counters 0, the server address read from the settings into
// the relay and the address field, Apply disabled (after the field's text is
// set, which enabled it), then the endpoints with their start-up lines.
//
// Apply: a text that IsValidIP refuses shows the refusal, then selects the
// whole field and gives it the focus; nothing else changes and Apply stays
// enabled. An accepted text is written to the settings, is in service from
// the next datagram, is logged as "SiteServer IP 地址已更新!", a failed
// write adds one line that says so, and Apply is disabled. Any change of the
// field's text enables Apply.
#pragma once

#include <cstdint>
#include <string>

#include "console/RelayCore.h"

// Command ids of the window menu, as the system uses them.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr unsigned IDM_STATSBOX = 0x0030;
inline constexpr unsigned SC_MINIMIZE_CMD = 0xF020;
inline constexpr unsigned SC_CLOSE_CMD = 0xF060;

// The text of the window menu's About entry (string 101 of the resources).
inline constexpr char TEXT_ABOUT_MENU_ENTRY[] = "关于 Lanvoy(&A)...";

class IConsoleView {
public:
    virtual ~IConsoleView() = default;

    // False when the window has no window menu to extend.
    virtual bool HasWindowMenu() = 0;
    // The About entry's text from the program's resources (string 101, as
    // TEXT_ABOUT_MENU_ENTRY); empty when there is none.
    virtual std::string LoadAboutMenuText() = 0;
    virtual void AppendWindowMenuSeparator() = 0;
    virtual void AppendWindowMenuItem(unsigned nID, const std::string& strText) = 0;
    virtual void SetIcons() = 0;

    // Replaces the field's text. Like the platform's edit control, the view
    // reports the change (OnChangeServerIP) before returning.
    virtual void SetServerFieldText(const std::string& strText) = 0;
    virtual std::string GetServerFieldText() = 0;
    virtual void EnableApply(bool bEnable) = 0;

    // The modal refusal "IP 地址无效,请重输!" titled "提示"; returns when
    // dismissed.
    virtual void ShowInvalidAddress() = 0;
    // Selects the field's whole text, brings the caret into view, focuses it.
    virtual void SelectServerField() = 0;

    virtual void ShowAbout() = 0;
    // Opens the statistics dialog (ComposeStatsRows of the core's
    // snapshot, refreshed once a second while it is open), or brings the
    // open one to the front. It does not hold up relaying. A view without
    // one ignores it.
    virtual void ShowStats() {}
    // The platform's own handling of a window-menu command (minimise, close).
    virtual void DefaultSysCommand(unsigned nID) = 0;
};

class CRelayConsole {
public:
    // Neither is owned; both must outlive the console.
    CRelayConsole(IConsoleView* pView, CRelayCore* pCore);

    // True when both endpoints opened (the focus then goes to the field).
    bool OnInitDialog();
    // The initialisation of a window that shows another relay (the
    // service) rather than being one: the menu entries, the icons, the
    // other relay's address in the field and Apply disabled; the core's
    // endpoints stay closed and its settings unread.
    void OnInitViewer(const std::string& strServerText);
    void OnApply();
    void OnChangeServerIP();
    void OnSysCommand(unsigned nID);
    void OnDestroy();

    bool IsApplyEnabled() const { return m_bApplyEnabled; }

    // Apply disabled, as after a successful Apply (the viewer's, whose
    // success the other relay tells later).
    void DisableApply() { EnableApply(false); }

private:
    void InitMenuAndIcons();
    void EnableApply(bool bEnable);

    IConsoleView* m_pView;
    CRelayCore* m_pCore;
    bool m_bApplyEnabled = true;
};
