#pragma once
// The one table of report codes. A code's meaning depends on the operation that carries it, so
// the names say both: Step* for OnStep, Progress* for OnProgress, Finished* for OnFinished,
// Error* for OnError, Check* for ServerCheckSink::OnCheckStep.
using InstallStepCode = int;

namespace StepCode {

// InstallProgressSink::OnStep
constexpr InstallStepCode StepUpload = 1;            // package upload begins (job 0)
constexpr InstallStepCode StepExtract = 2;           // local extraction begins (job 1)
constexpr InstallStepCode StepRemoveRemote = 3;      // removing the partial installation on the server
constexpr InstallStepCode StepRemoveLocal = 4;       // removing the partial local installation
constexpr InstallStepCode StepLoaders = 5;           // loader installation begins (job 4)
constexpr InstallStepCode StepLoaderAttempt = 15;    // a new attempt of the loader installation
constexpr InstallStepCode StepLoaderService = 128;   // contacting the loader service
constexpr InstallStepCode StepLoaderServerToServer = 129;
constexpr InstallStepCode StepLoaderDownload = 130;  // loader download to this machine
constexpr InstallStepCode StepLoaderUpload = 131;    // loader upload to the target server
constexpr InstallStepCode StepPermissions = 160;     // setting file and folder permissions

// InstallProgressSink::OnProgress (kind)
constexpr InstallStepCode ProgressUpload = 1;
constexpr InstallStepCode ProgressExtract = 2;
constexpr InstallStepCode ProgressRemoveRemote = 3;
constexpr InstallStepCode ProgressRemoveLocal = 4;
constexpr InstallStepCode ProgressLoader = 5;        // loader relay and server progress marks
constexpr InstallStepCode ProgressPermissions = 160;

// InstallProgressSink::OnFinished
constexpr InstallStepCode FinishedUpload = 1;        // job 0
constexpr InstallStepCode FinishedExtract = 2;       // job 1
constexpr InstallStepCode FinishedLoaders = 5;       // job 4
constexpr InstallStepCode FinishedTidy = 6;          // job 5, always
constexpr InstallStepCode FinishedUrlTest = 7;       // job 6: URL test passed and server probed
constexpr InstallStepCode FinishedCheck = 8;         // posted by windows themselves
constexpr InstallStepCode FinishedConfigLoad = 9;    // job 8
constexpr InstallStepCode FinishedConfigSave = 10;   // job 9, with the script's text when one ran
constexpr InstallStepCode FinishedScript = 11;       // job 10, with the script's text
constexpr InstallStepCode FinishedWizardRollback = 12;  // posted by the wizard itself

// InstallProgressSink::OnError
constexpr InstallStepCode ErrorPackageArchive = 0;   // the package archive cannot be opened
constexpr InstallStepCode ErrorExtract = 2;
constexpr InstallStepCode ErrorLoader = 5;           // loader messages and questions; script failure
constexpr InstallStepCode ErrorTidy = 6;
constexpr InstallStepCode ErrorUrlTest = 7;          // text "ACCESS" when the server asked for a login
constexpr InstallStepCode ErrorConfigLoad = 9;
constexpr InstallStepCode ErrorConfigSave = 10;
constexpr InstallStepCode ErrorFtpUpload = 240;
constexpr InstallStepCode ErrorFtpPermissions = 241;
constexpr InstallStepCode ErrorConfigSaveLogin = 242;  // transfer result 10 (login refused)
constexpr InstallStepCode ErrorConfigLoadLogin = 243;
// Items made under earlier settings that the upload or local install could not remove: a notice
// (the job goes on; the items' journal records stay).
constexpr InstallStepCode ErrorEarlierItemsKept = 244;

// ServerCheckSink::OnCheckStep, in the order the FTP check sends them.
constexpr InstallStepCode CheckFtpAccount = 80;
constexpr InstallStepCode CheckCreateFolder = 85;
constexpr InstallStepCode CheckTestUpload = 86;
constexpr InstallStepCode CheckOverwrite = 89;
constexpr InstallStepCode CheckTestDelete = 87;
constexpr InstallStepCode CheckRemoveTmp = 88;
constexpr InstallStepCode CheckFolders = 81;
constexpr InstallStepCode CheckPingScript = 82;
constexpr InstallStepCode CheckLoaderScript = 83;
constexpr InstallStepCode CheckWebUrl = 84;

}  // namespace StepCode
