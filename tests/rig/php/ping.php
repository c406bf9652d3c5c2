<?php
// The tests' ping script: "?cmd=ping" answers "pong" (exactly, nothing around it) unless the test
// configured another reply for "ping"; any other query gets an empty answer. Reply configuration
// and query log: rig_control.php.
require_once getenv('RIG_DIR') . '/php/rig_control.php';
rig_log_query('ping');
if (isset($_GET['cmd']) && $_GET['cmd'] === 'ping') {
    rig_reply('ping', 'pong');
}
