<?php
// "testrtl": the run-time loading report of the tests' server: whether dl() exists, the
// extension folder, and what lies in the loader folder.
require_once __DIR__ . '/loader_common.php';
$folder = rig_loader_dir();
$names = is_dir($folder) ? array_values(array_diff(scandir($folder), array('.', '..'))) : array();
echo 'RTL dl=' . (function_exists('dl') ? 'available' : 'missing') . ' extension_dir=' . ini_get('extension_dir')
    . ' loader folder: ' . implode(',', $names);
