#pragma once
// The five stage flags of an install target, persisted per target by the install state store
// (keys "step: package_uploaded", "step: product_verified", "step: post_install_script",
// "step: product_configured"). Workers take a copy at their start.
struct InstallStepFlags {
    bool package_uploaded = false;     // package files are on the target; upload/extract skip
    bool unused = false;               // no operation sets or reads it
    bool product_verified = false;     // the loader job finished
    bool post_install_script = false;  // the post-install script has run
    bool product_configured = false;   // the configuration tool saved the configuration

    void Clear() { *this = InstallStepFlags(); }
    // The package is on the target and the loader job finished: what the install kept aside of
    // the users' files is no longer needed for a roll-back.
    bool RanToItsEnd() const { return package_uploaded && product_verified; }
};
