<?php
// Shared by the loader commands of the tests' configuration script (not a command itself: its
// name is not one the script dispatches). Every path they touch is derived here from the work
// folder the script runs in, never from a request parameter:
//   the work folder's tmp folder   downloads and the names "delete-files" may remove
//   <package folder>/korvane       the loader folder (the work folder lies in the package folder)

function rig_work_dir()
{
    global $RIG_WORK_DIR;
    return isset($RIG_WORK_DIR) && $RIG_WORK_DIR !== '' ? $RIG_WORK_DIR : dirname($_SERVER['SCRIPT_FILENAME']);
}

function rig_loader_dir()
{
    return dirname(rig_work_dir()) . '/korvane';
}

// A single file name for the tmp folder: letters, digits, ".", "_" and "-", not starting with ".".
function rig_safe_tmp_name($name)
{
    return preg_match('/^[A-Za-z0-9][A-Za-z0-9._-]*$/', $name) === 1;
}

// The name a server-side download of the loader from that host gets in the tmp folder (the
// driver records the same name): every character but letters, digits, "." and "-" made "_".
function rig_loader_temp_name($domain)
{
    return preg_replace('/[^A-Za-z0-9.-]/', '_', $domain) . '.tmp';
}

// Removes everything inside a folder (links themselves, never what they point to); the count.
function rig_empty_folder($folder)
{
    $count = 0;
    if (!is_dir($folder) || is_link($folder)) {
        return 0;
    }
    foreach (scandir($folder) as $name) {
        if ($name === '.' || $name === '..') {
            continue;
        }
        $path = $folder . '/' . $name;
        if (is_dir($path) && !is_link($path)) {
            $count += rig_empty_folder($path);
            if (@rmdir($path)) {
                ++$count;
            }
        } elseif (@unlink($path)) {
            ++$count;
        }
    }
    return $count;
}

// The entries of a tar archive: array of array(name, type, data), or a text saying what is wrong.
// Only files and folders inside "korvane/" are taken; a link, a device, a name with ".." or an
// absolute name makes the whole archive unusable.
function rig_tar_entries($tar)
{
    $entries = array();
    $offset = 0;
    $longName = null;
    while ($offset + 512 <= strlen($tar)) {
        $header = substr($tar, $offset, 512);
        if (trim($header, "\0") === '') {
            return $entries;
        }
        $stored = octdec(trim(substr($header, 148, 8), " \0"));
        $sum = 0;
        for ($i = 0; $i < 512; ++$i) {
            $sum += ($i >= 148 && $i < 156) ? 32 : ord($header[$i]);
        }
        if ($sum !== $stored) {
            return 'bad header checksum';
        }
        $name = rtrim(substr($header, 0, 100), "\0");
        $prefix = rtrim(substr($header, 345, 155), "\0");
        if (strncmp(substr($header, 257, 6), 'ustar', 5) === 0 && $prefix !== '') {
            $name = $prefix . '/' . $name;
        }
        $size = octdec(trim(substr($header, 124, 12), " \0"));
        $type = $header[156];
        $data = substr($tar, $offset + 512, $size);
        if (strlen($data) !== $size) {
            return 'archive cut short';
        }
        $offset += 512 + (int)(ceil($size / 512) * 512);
        if ($type === 'L') {
            $longName = rtrim($data, "\0");
            continue;
        }
        if ($longName !== null) {
            $name = $longName;
            $longName = null;
        }
        if ($type !== '0' && $type !== "\0" && $type !== '5') {
            return 'not a file or folder: ' . $name;
        }
        $inside = strncmp($name, 'korvane/', 8) === 0 && (strlen($name) > 8 || $type === '5');
        if (!$inside || preg_match('#(^|/)\.\.?(/|$)|//|\\\\|[\x00-\x1f\x7f]#', $name)) {
            return 'outside the loader folder: ' . $name;
        }
        $entries[] = array($name, $type === '5' ? 'folder' : 'file', $data);
    }
    return 'archive without an end';
}

// Makes the folders of a relative path below base, refusing a link on the way.
function rig_make_folders($base, $relative)
{
    $path = $base;
    foreach (explode('/', trim($relative, '/')) as $part) {
        if ($part === '') {
            continue;
        }
        $path .= '/' . $part;
        if (is_link($path)) {
            return false;
        }
        if (!is_dir($path) && !@mkdir($path, 0755)) {
            return false;
        }
    }
    return true;
}
