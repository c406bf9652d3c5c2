<?php
// "transfer-loader": the server fetches the loader package from the service itself, checks it
// against the service's information record (size and SHA-256), and unpacks it into the loader
// folder. Parameters: domain (host[:port]), scheme (http or https; default http), attempt.
// Replies (streamed, with progress marks "(done/total)" while it downloads and unpacks):
//   "INSTALLER-FAIL OPEN-URL-READ"          the service cannot be reached from here
//   "INSTALLER-FAIL LOADERS NOT AVAILABLE"  the service has no loader for this platform
//   "INSTALLER-FAIL DIGEST MISMATCH"        the download is not the announced package
//   "TAR ERROR"                             the package cannot be unpacked, or would land
//                                           outside the loader folder (nothing is written)
//   "LOADERS INSTALLED"                     done
// The download lies in the work folder's tmp folder while it runs (rig_loader_temp_name) and is
// removed at every end but a cut connection.
require_once __DIR__ . '/loader_common.php';
// The report streams: every mark leaves at once, not when an output buffer fills.
while (ob_get_level() > 0) {
    ob_end_flush();
}
ob_implicit_flush(true);

$domain = isset($_GET['domain']) ? (string)$_GET['domain'] : '';
$scheme = isset($_GET['scheme']) && $_GET['scheme'] === 'https' ? 'https' : 'http';
$attempt = isset($_GET['attempt']) ? (int)$_GET['attempt'] : 0;
if (!preg_match('/^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/', $domain)) {
    echo 'INSTALLER-FAIL BAD DOMAIN';
    exit;
}
$work = rig_work_dir();
$temp = $work . '/tmp/' . rig_loader_temp_name($domain);
$query = http_build_query(array('uname' => php_uname(), 'php' => PHP_VERSION, 'ts' => PHP_ZTS ? 1 : 0,
                                'gzip' => 1, 'attempt' => $attempt));
$base = $scheme . '://' . $domain . '/loader-controller-3.php?';

$info = @file_get_contents($base . 'cmd=info&' . $query);
if ($info === false) {
    echo 'INSTALLER-FAIL OPEN-URL-READ';
    exit;
}
if (strlen($info) !== 300 || !preg_match('/^([0-9]+):([0-9a-f]{64}):/', $info, $m)) {
    echo 'INSTALLER-FAIL LOADERS NOT AVAILABLE';
    exit;
}
$size = (int)$m[1];
$digest = $m[2];
echo "Downloading loader package from $domain\n";
flush();

$in = @fopen($base . 'cmd=dl&' . $query, 'rb');
$out = @fopen($temp, 'wb');
if ($in === false || $out === false) {
    echo 'INSTALLER-FAIL OPEN-URL-READ';
    exit;
}
$done = 0;
while (!feof($in)) {
    $piece = fread($in, 4096);
    if ($piece === false || $piece === '') {
        break;
    }
    fwrite($out, $piece);
    $done += strlen($piece);
    echo "($done/$size)\n";
    flush();
}
fclose($in);
fclose($out);
if ($done !== $size || hash_file('sha256', $temp) !== $digest) {
    @unlink($temp);
    echo 'INSTALLER-FAIL DIGEST MISMATCH';
    exit;
}

$tar = @gzdecode((string)file_get_contents($temp));
@unlink($temp);
$entries = $tar === false ? 'not a gzip stream' : rig_tar_entries($tar);
if (!is_array($entries)) {
    echo 'TAR ERROR: ' . $entries;
    exit;
}
$package = dirname($work);
$count = count($entries);
foreach ($entries as $i => $entry) {
    list($name, $type, $data) = $entry;
    $folder = $type === 'folder' ? $name : dirname($name);
    if (!rig_make_folders($package, $folder)
        || ($type === 'file' && (is_link($package . '/' . $name)
                                 || file_put_contents($package . '/' . $name, $data) !== strlen($data)))) {
        echo 'TAR ERROR: cannot write ' . $name;
        exit;
    }
    echo '(' . ($i + 1) . "/$count)\n";
    flush();
}
echo 'LOADERS INSTALLED';
