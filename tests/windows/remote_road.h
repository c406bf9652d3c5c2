#pragma once
// What the remote road's window tests share: the control ids of the FTP account and web-server
// pages and the way from the start page to the FTP account page of a fresh install.
#include <string>

#include <gtest/gtest.h>

#include "tests/rig/wizard_session.h"

namespace remote {

// FTP account panel.
constexpr int kHost = 10000;
constexpr int kUser = 10002;
constexpr int kPassword = 10003;
constexpr int kFolder = 10004;
constexpr int kPort = 10005;
constexpr int kBrowse = 10083;
constexpr int kChange = 10001;
// Package-folder dialog.
constexpr int kPackageFolderName = 10000;
constexpr int kPackageFolderOk = 10087;
constexpr int kPackageFolderCancel = 10088;
// Local-or-remote page.
constexpr int kRemoteChoice = 10004;
// Web-server page.
constexpr int kUrl = 10000;
constexpr int kNotRunning = 10013;
// Login dialog.
constexpr int kLoginUser = 10023;
constexpr int kLoginPassword = 10080;
constexpr int kLoginOk = 10000;
constexpr int kLoginCancel = 10001;
// Folder browser.
constexpr int kBrowserTree = 10001;
constexpr int kBrowserOk = 10000;
constexpr int kBrowserNewFolder = 10029;
// New-folder dialog.
constexpr int kNewFolderName = 10082;
constexpr int kNewFolderOk = 10000;

// Starts the driver on the installation and goes from the start page to the FTP account page
// (with a picture of the pages on the way when asked).
inline void OpenFtpAccountPage(rig::WizardSession& run, const std::string& installation, bool shots = false)
{
    ASSERT_TRUE(run.Start(installation));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    if (shots)
        run.Shot("0-start");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
    ASSERT_TRUE(run.Radio(kRemoteChoice));
    if (shots)
        run.Shot("0-local-or-remote");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_FTP_Account")) << run.Describe();
}

inline void FillAccount(rig::WizardSession& run, const std::string& host, const std::string& port,
                        const std::string& user, const std::string& password, const std::string& folder)
{
    ASSERT_TRUE(run.Set(kHost, host));
    ASSERT_TRUE(run.Set(kPort, port));
    ASSERT_TRUE(run.Set(kUser, user));
    ASSERT_TRUE(run.Set(kPassword, password));
    ASSERT_TRUE(run.Set(kFolder, folder));
}

} // namespace remote
