<?php
// The loader download service of the tests, run by a `php -S` of its own with this file as the
// router. It serves "/loader-controller-3.php?cmd=test|info|dl&..." from a state folder
// (RIG_LOADER_STATE) that the test's fixture writes:
//
//   state/loaders.tar.gz   the loader package to serve
//   state/control.json     how to answer, read again on every request (every key optional):
//     {"test": {"status": 200, "body": "OK"},   the reply to "test" (default "OK")
//      "info": "record",   the information record: "record" (default), "unavailable" (a short
//                          "NO LOADER" reply), "short" (299 bytes), "nosize", "nodigest"
//      "dl": "archive",    the download: "archive" (default), "tampered" (one byte changed, same
//                          size), "longer" (extra bytes after the package), "cut" (the answer
//                          breaks off halfway), "slow" (4 KB pieces, delayMs apart)
//      "delayMs": 100}
//   state/requests.log     gets one line per request: <cmd> TAB <raw query string>
//
// Information record (exactly 300 bytes):
//     <size in bytes> ":" <SHA-256 of the package, 64 lower-case hex digits> ":" <blanks>
// The driver checks a download against that size and digest before it unpacks or uploads any of it.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$state = getenv('RIG_LOADER_STATE');
$query = isset($_SERVER['QUERY_STRING']) ? $_SERVER['QUERY_STRING'] : '';
$cmd = isset($_GET['cmd']) ? (string)$_GET['cmd'] : '';
file_put_contents($state . '/requests.log', $cmd . "\t" . str_replace(array("\t", "\r", "\n"), '?', $query) . "\n",
                  FILE_APPEND | LOCK_EX);
if ($path !== '/loader-controller-3.php') {
    http_response_code(404);
    echo '404 Not Found';
    return true;
}
$control = @json_decode((string)@file_get_contents($state . '/control.json'), true);
if (!is_array($control)) {
    $control = array();
}
$archive = (string)@file_get_contents($state . '/loaders.tar.gz');

function record($text)
{
    return str_pad(substr($text, 0, 300), 300, ' ');
}

if ($cmd === 'test') {
    $test = isset($control['test']) ? $control['test'] : array();
    http_response_code(isset($test['status']) ? (int)$test['status'] : 200);
    echo isset($test['body']) ? $test['body'] : 'OK';
} elseif ($cmd === 'info') {
    $mode = isset($control['info']) ? $control['info'] : 'record';
    $size = strlen($archive);
    $digest = hash('sha256', $archive);
    if ($mode === 'unavailable') {
        echo 'NO LOADER';
    } elseif ($mode === 'short') {
        echo substr(record($size . ':' . $digest . ':'), 0, 299);
    } elseif ($mode === 'nosize') {
        echo record('SIZE:' . $digest . ':');
    } elseif ($mode === 'nodigest') {
        echo record($size . ':');
    } else {
        echo record($size . ':' . $digest . ':');
    }
} elseif ($cmd === 'dl') {
    $mode = isset($control['dl']) ? $control['dl'] : 'archive';
    $body = $archive;
    if ($mode === 'tampered' && strlen($body) > 0) {
        $middle = intdiv(strlen($body), 2);
        $body[$middle] = chr(ord($body[$middle]) ^ 0x55);
    } elseif ($mode === 'longer') {
        $body .= str_repeat('X', 4096);
    }
    header('Content-Type: application/octet-stream');
    if ($mode === 'cut') {
        header('Content-Length: ' . strlen($body));
        echo substr($body, 0, intdiv(strlen($body), 2));
        flush();
        exit;
    }
    header('Content-Length: ' . strlen($body));
    if ($mode === 'slow') {
        $delay = isset($control['delayMs']) ? (int)$control['delayMs'] : 100;
        foreach (str_split($body, 4096) as $piece) {
            echo $piece;
            flush();
            usleep($delay * 1000);
        }
    } else {
        echo $body;
    }
} else {
    http_response_code(400);
    echo 'UNKNOWN COMMAND';
}
return true;
