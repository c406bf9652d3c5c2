<?php
// The tests' configuration script: answers "?cmd=<command>" in the work folder it was uploaded to.
//
// Every request is logged, and any command's reply can be set by the test; the formats are given in
// full in rig_control.php (found through RIG_DIR):
//   replies   RIG_CONTROL, a JSON file read on every request:
//             {"replies": {"<command>": "<body>" | {"body"|"b64": ..., "status": N, "cut": true}}}
//             (C++: PhpFixture::SetReply)
//   query log RIG_QUERY_LOG, one line a request: config TAB <raw query> [TAB name=value]... with
//             name and value rawurlencoded (C++: PhpFixture::ScriptQueries, Commands)
// The order:
//   1. a reply the test configured for the command;
//   2. the probe commands below, answered from this PHP and the work folder;
//   3. any other command whose name matches ^[a-z-]+$: RIG_DIR/php/config_commands/<command>.php
//      is included when it exists (RIG_CONFIG_COMMANDS, when set, names another folder to look in). It runs inside this script and may use:
//        $RIG_WORK_DIR   this script's folder (the work folder; its "tmp" folder is writable),
//        $RIG_COMMAND    the command, and $_GET for the other parameters,
//        rig_reply(), rig_send(), rig_query_pairs() of rig_control.php;
//      what it prints is the reply;
//   4. otherwise the reply "UNKNOWN COMMAND" with status 400.
//
// Default replies of the probe commands:
//   e                     php_uname()                 e-m          php_uname('m')
//   testmode              "<file mode>:<folder mode>" in decimal, of a file and a folder it makes
//                         (and removes) in modetestdir (or tmp) below the work folder; "0:0" if it cannot
//   extensions-dir        ini extension_dir           extension-dir-exists  "1"/"0"
//   can-write             "1" when the work folder's tmp folder is writable, else "0"
//   can-append            "1" when every other file of the work folder is writable, else "0"
//   get-bad-extensions    the loaded ones of dbg and ixed, joined by ","
//   server-software       SERVER_SOFTWARE             loaders-loaded        "0"
//   thread-safe, cgi, debug, test-dl, safe-mode, test-url-open, test-gzip   "1"/"0" from this PHP
//   test-unzip            "UNZIP SUPPORTED" or "UNZIP NOT SUPPORTED"
//   php-version           PHP_VERSION
require_once getenv('RIG_DIR') . '/php/rig_control.php';
rig_log_query('config');

$RIG_WORK_DIR = __DIR__;
$RIG_COMMAND = isset($_GET['cmd']) ? (string)$_GET['cmd'] : '';

function rig_flag($on)
{
    return $on ? '1' : '0';
}

function rig_test_modes($work)
{
    $place = is_dir($work . '/modetestdir') ? $work . '/modetestdir' : $work . '/tmp';
    $file = $place . '/mode-test-file-' . getmypid();
    $folder = $place . '/mode-test-folder-' . getmypid();
    if (@file_put_contents($file, 'x') === false) {
        return '0:0';
    }
    $fileMode = fileperms($file) & 0777;
    @unlink($file);
    if (!@mkdir($folder)) {
        return $fileMode . ':0';
    }
    $folderMode = fileperms($folder) & 0777;
    @rmdir($folder);
    return $fileMode . ':' . $folderMode;
}

function rig_others_writable($work)
{
    foreach (scandir($work) as $name) {
        $path = $work . '/' . $name;
        if (is_file($path) && realpath($path) !== realpath(__FILE__) && !is_writable($path)) {
            return false;
        }
    }
    return true;
}

$configured = rig_configured_reply($RIG_COMMAND);
if ($configured !== null) {
    rig_send($configured);
}

$extensionDir = (string)ini_get('extension_dir');
$defaults = array(
    'e' => function () { return php_uname(); },
    'e-m' => function () { return php_uname('m'); },
    'testmode' => function () use ($RIG_WORK_DIR) { return rig_test_modes($RIG_WORK_DIR); },
    'extensions-dir' => function () use ($extensionDir) { return $extensionDir; },
    'extension-dir-exists' => function () use ($extensionDir) { return rig_flag($extensionDir !== '' && is_dir($extensionDir)); },
    'can-write' => function () use ($RIG_WORK_DIR) { return rig_flag(is_writable($RIG_WORK_DIR . '/tmp')); },
    'can-append' => function () use ($RIG_WORK_DIR) { return rig_flag(rig_others_writable($RIG_WORK_DIR)); },
    'get-bad-extensions' => function () {
        return implode(',', array_values(array_filter(array('dbg', 'ixed'), 'extension_loaded')));
    },
    'server-software' => function () { return isset($_SERVER['SERVER_SOFTWARE']) ? $_SERVER['SERVER_SOFTWARE'] : ''; },
    'loaders-loaded' => function () { return '0'; },
    'thread-safe' => function () { return rig_flag(PHP_ZTS); },
    'cgi' => function () { return rig_flag(strpos(php_sapi_name(), 'cgi') !== false); },
    'debug' => function () { return rig_flag(PHP_DEBUG); },
    'test-dl' => function () { return rig_flag(function_exists('dl')); },
    'safe-mode' => function () { return '0'; },
    'test-url-open' => function () { return rig_flag(ini_get('allow_url_fopen')); },
    'test-gzip' => function () { return rig_flag(function_exists('gzopen')); },
    'test-unzip' => function () { return class_exists('ZipArchive') ? 'UNZIP SUPPORTED' : 'UNZIP NOT SUPPORTED'; },
    'php-version' => function () { return PHP_VERSION; },
);
if (isset($defaults[$RIG_COMMAND])) {
    echo $defaults[$RIG_COMMAND]();
    exit;
}

if (preg_match('/^[a-z-]+$/', $RIG_COMMAND)) {
    $commandDir = getenv('RIG_CONFIG_COMMANDS');
    if ($commandDir === false || $commandDir === '') {
        $commandDir = getenv('RIG_DIR') . '/php/config_commands';
    }
    $commandFile = $commandDir . '/' . $RIG_COMMAND . '.php';
    if (is_file($commandFile)) {
        include $commandFile;
        exit;
    }
}
http_response_code(400);
echo 'UNKNOWN COMMAND';
