<?php
// The tests' stand-in for the encoded test script. A real one is encoded and runs only where the
// loader extension is loaded, answering "?cmd=version" with the loader's version ("3.1"). This one
// answers with the configured reply for "version" (rig_control.php), and by default with the kind
// of page a server without the loader shows, so that no loader is found.
require_once getenv('RIG_DIR') . '/php/rig_control.php';
rig_log_query('encoded');
if (isset($_GET['cmd']) && $_GET['cmd'] === 'version') {
    rig_reply('version', "<br />\n<b>Fatal error</b>: This file was encoded and needs the loader extension"
        . " in <b>" . __FILE__ . "</b> on line <b>0</b><br />\n");
}
