<?php
// "empty-loaders-dir": removes everything inside the loader folder (links themselves, never what
// they point to) and leaves the folder. Reply: "EMPTIED <number of items removed>".
require_once __DIR__ . '/loader_common.php';
echo 'EMPTIED ' . rig_empty_folder(rig_loader_dir());
