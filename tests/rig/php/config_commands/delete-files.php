<?php
// "delete-files": removes the named files from the work folder's tmp folder. Parameter paths:
// names joined with ":"; each must be one plain file name (rig_safe_tmp_name), others are passed
// over, and links and folders are left alone. Reply: "DELETED <number of files removed>".
require_once __DIR__ . '/loader_common.php';
$tmp = rig_work_dir() . '/tmp';
$count = 0;
foreach (explode(':', isset($_GET['paths']) ? (string)$_GET['paths'] : '') as $name) {
    $path = $tmp . '/' . $name;
    if (rig_safe_tmp_name($name) && is_file($path) && !is_link($path) && @unlink($path)) {
        ++$count;
    }
}
echo 'DELETED ' . $count;
