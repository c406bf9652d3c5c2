<?php
// Router of the tests' php -S server. Configured by environment variables:
//   RIG_REQUEST_LOG    file that gets one line per request: METHOD TAB URI TAB auth=yes|no
//   RIG_AUTH_PREFIX    paths under it (decoded) need HTTP Basic auth (401 otherwise)
//   RIG_AUTH_USER, RIG_AUTH_PASSWORD   the accepted login
//   RIG_DELAY_MS       every request waits that long before it is served (a distant server)
//   RIG_CONTROL        the tests' control file (rig_control.php): its "paths" give a status to every
//                      request under a (decoded) path prefix, e.g. {"paths": {"/shop/": 403}} (longest prefix
//                      wins; the body is "status <code>"; checked after the login; a code of 0 is no status)
// Built-in paths:
//   /__status/<code>   answers with that status and the body "status <code>"
//   /__slow/<seconds>  answers "slow" after that many seconds
//   /__never           never answers (sleeps an hour)
// Everything else is served from the document root (PHP scripts run).
require_once __DIR__ . '/rig_control.php';
$delay = (int)getenv('RIG_DELAY_MS');
if ($delay > 0) {
    usleep($delay * 1000);
}
$uri = $_SERVER['REQUEST_URI'];
// Prefixes are matched against the decoded path (clients may escape any byte).
$path = rawurldecode((string)parse_url($uri, PHP_URL_PATH));
$log = getenv('RIG_REQUEST_LOG');
$hasAuth = isset($_SERVER['PHP_AUTH_USER']) ? 'yes' : 'no';
if ($log) {
    file_put_contents($log, $_SERVER['REQUEST_METHOD'] . "\t" . $uri . "\tauth=" . $hasAuth . "\n",
                      FILE_APPEND | LOCK_EX);
}

$prefix = getenv('RIG_AUTH_PREFIX');
if ($prefix !== false && $prefix !== '' && strncmp($path, $prefix, strlen($prefix)) === 0) {
    $user = isset($_SERVER['PHP_AUTH_USER']) ? $_SERVER['PHP_AUTH_USER'] : null;
    $password = isset($_SERVER['PHP_AUTH_PW']) ? $_SERVER['PHP_AUTH_PW'] : null;
    if ($user !== getenv('RIG_AUTH_USER') || $password !== getenv('RIG_AUTH_PASSWORD')) {
        header('WWW-Authenticate: Basic realm="rig"');
        http_response_code(401);
        echo "authorization required";
        return true;
    }
}

$control = rig_control();
if (isset($control['paths']) && is_array($control['paths'])) {
    $best = null;
    foreach ($control['paths'] as $pathPrefix => $code) {
        $pathPrefix = (string)$pathPrefix;
        if ($pathPrefix !== '' && (int)$code > 0 && strncmp($path, $pathPrefix, strlen($pathPrefix)) === 0
            && ($best === null || strlen($pathPrefix) > strlen($best))) {
            $best = $pathPrefix;
        }
    }
    if ($best !== null) {
        $code = (int)$control['paths'][$best];
        http_response_code($code);
        echo "status " . $code;
        return true;
    }
}

if (preg_match('#^/__status/([0-9]{3})$#', $path, $m)) {
    http_response_code((int)$m[1]);
    echo "status " . $m[1];
    return true;
}
if (preg_match('#^/__slow/([0-9]+)$#', $path, $m)) {
    sleep((int)$m[1]);
    echo "slow";
    return true;
}
if ($path === '/__never') {
    sleep(3600);
    return true;
}
return false;
