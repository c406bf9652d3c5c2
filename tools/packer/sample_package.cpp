/*
 * Builds the model of one small PHP site in memory: the page, settings, helper, style and text
 * bytes are constants here, and SamplePackage places them in a PackageBuilder as payload files and
 * package fields. The PHP sources refer to each other by relative path, and the payload names
 * repeat those paths under "sample-app/", so a renamed file has to change in both places.
 */
#include "tools/packer/sample_package.h"

namespace packer {

namespace {

// index.php requires this file and reads $config['site_title'], so the variable and that key must
// keep their names.
const char kConfigPhp[] =
    "<?php\n"
    "// Settings of the sample application; edit them after the install.\n"
    "$config = array(\n"
    "    'site_title' => 'Sample Application',\n"
    "    'admin_email' => 'admin@example.com',\n"
    "    'items_per_page' => 10,\n"
    ");\n";

// Both files are required before any markup, because the title needs $config and sample_escape.
// __DIR__ keeps the includes independent of the working directory.
const char kIndexPhp[] =
    "<?php\n"
    "require __DIR__ . '/config.php';\n"
    "require __DIR__ . '/lib/helpers.php';\n"
    "?><!DOCTYPE html>\n"
    "<html><head><title><?php echo sample_escape($config['site_title']); ?></title>\n"
    "<link rel=\"stylesheet\" href=\"css/style.css\"></head>\n"
    "<body><h1><?php echo sample_escape($config['site_title']); ?></h1>\n"
    "<p>The sample application is installed.</p></body></html>\n";

const char kHelpersPhp[] =
    "<?php\n"
    "function sample_escape($text)\n"
    "{\n"
    "    return htmlspecialchars($text, ENT_QUOTES, 'UTF-8');\n"
    "}\n";

// The post-install step, run over HTTP once the files are on the server.
const char kSetupPhp[] =
    "<?php\n"
    "$locale = isset($_GET['locale']) ? (string)$_GET['locale'] : '';\n"
    "echo 'Sample Application is set up', $locale !== '' ? ' for ' . htmlspecialchars($locale) : '', '.';\n";

const char kStyleCss[] = "body { font-family: sans-serif; margin: 2em; }\nh1 { color: #245; }\n";

const char kReadme[] =
    "Sample Application\r\n"
    "==================\r\n"
    "\r\n"
    "A small PHP application used to try the installer.\r\n"
    "After the install, open index.php in the browser and edit config.php.\r\n";

const char kLicence[] =
    "Sample Application licence\r\n"
    "\r\n"
    "Permission is granted to use, copy and change this sample for any purpose.\r\n"
    "It comes without any warranty.\r\n";

}  // namespace

PackageBuilder SamplePackage() {
    PackageBuilder b;
    // A reference into b, so the assignments below change the builder that is returned.
    PackageFields& f = b.fields;
    f.packageName = "Sample Application";
    f.productVersion = "1.0.0";
    f.toolVersion = "1.0";
    f.launchPage = "index.php";
    // Matches the first segment of the payload names below; change them together.
    f.defaultFolderName = "sample-app";
    f.configPage = "setup.php";
    f.packageId = 1001;
    f.defaultLanguage = "en";
    f.licence = {"licence.txt", kLicence};
    f.readme = {"readme.txt", kReadme};
    b.payloadFormat = PayloadFormat::Zip;
    b.AddPayloadFile("sample-app/index.php", kIndexPhp);
    b.AddPayloadFile("sample-app/config.php", kConfigPhp);
    b.AddPayloadFile("sample-app/setup.php", kSetupPhp);
    b.AddPayloadFile("sample-app/lib/helpers.php", kHelpersPhp);
    b.AddPayloadFile("sample-app/css/style.css", kStyleCss);
    // No payload file lies in data/, so the folder needs an entry of its own.
    b.AddPayloadFolder("sample-app/data/");
    // Named without the "sample-app/" that the payload entry of the same file carries.
    b.AddConfigFile("config.php", "666");
    // The two scripts the install writes into its work folder first.
    f.pingScript = PackagedScript{"ping.php", "<?php\nif (isset($_GET['cmd']) && $_GET['cmd'] === 'ping') echo 'pong';\n"};
    f.loaderControllerScript = PackagedScript{"loader.php", "<?php\n// The sample needs no runtime loader.\n"};
    return b;
}

}  // namespace packer
