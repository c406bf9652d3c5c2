<?php
// Shared part of the tests' utility scripts (ping, configuration, encoded test) and of the
// router. The scripts are packed into test packages, uploaded into a work folder under the FTP
// root and run there by `php -S`; they find this file through the server's environment:
//
//   RIG_DIR        the rig folder (tests/rig); this file is RIG_DIR/php/rig_control.php
//   RIG_CONTROL    a JSON file, read again on every request, so a test may change it at any time:
//                    {
//                      "replies": {                  // by command ("ping", "version", "e", ...)
//                        "e": "Linux web1 2.6.9 i686",             // plain body, status 200
//                        "cgi": {"body": "1"},                      // the same as an object
//                        "php-version": {"b64": "OC4yLjE="},        // body as base64 (any bytes)
//                        "test-gzip": {"status": 500, "body": "x"}, // another HTTP status
//                        "debug": {"cut": true, "body": "1"},       // the answer breaks off
//                                                                   //  (the client sees a failed request)
//                        "e-m": {"delay_ms": 800, "body": "i686"}   // answered after that long
//                      },
//                      "paths": {"/pkg/": 403}       // router: every request under a path prefix
//                    }                               //  gets that status (longest prefix wins)
//   RIG_QUERY_LOG  a file that gets one line per request to a utility script:
//                    <script> TAB <raw query string> [TAB <name>=<value>]...
//                  <script> is "ping", "config" or "encoded"; the parameters are the query split at
//                  "&" and "=" as a server would, each name and value URL-decoded and written again
//                  with rawurlencode, so a value holding "&", "=", TAB or a line end stays one value.
// A reply that is not configured is the script's own default (see each script).

function rig_control()
{
    $path = getenv('RIG_CONTROL');
    if ($path === false || $path === '' || !is_file($path)) {
        return array();
    }
    $data = json_decode((string)file_get_contents($path), true);
    return is_array($data) ? $data : array();
}

// The query as a server splits it: a list of array(name, value), in order, decoded.
function rig_query_pairs()
{
    $raw = isset($_SERVER['QUERY_STRING']) ? $_SERVER['QUERY_STRING'] : '';
    $pairs = array();
    if ($raw === '') {
        return $pairs;
    }
    foreach (explode('&', $raw) as $part) {
        $eq = strpos($part, '=');
        $name = $eq === false ? $part : substr($part, 0, $eq);
        $value = $eq === false ? '' : substr($part, $eq + 1);
        $pairs[] = array(urldecode($name), urldecode($value));
    }
    return $pairs;
}

function rig_log_query($script)
{
    $log = getenv('RIG_QUERY_LOG');
    if ($log === false || $log === '') {
        return;
    }
    $raw = isset($_SERVER['QUERY_STRING']) ? $_SERVER['QUERY_STRING'] : '';
    $line = $script . "\t" . str_replace(array("\t", "\r", "\n"), array('%09', '%0D', '%0A'), $raw);
    foreach (rig_query_pairs() as $pair) {
        $line .= "\t" . rawurlencode($pair[0]) . '=' . rawurlencode($pair[1]);
    }
    file_put_contents($log, $line . "\n", FILE_APPEND | LOCK_EX);
}

// The configured reply for a command, or null when the test configured none.
function rig_configured_reply($command)
{
    $control = rig_control();
    if (!isset($control['replies']) || !is_array($control['replies'])
        || !array_key_exists($command, $control['replies'])) {
        return null;
    }
    $reply = $control['replies'][$command];
    return is_array($reply) ? $reply : array('body' => (string)$reply);
}

// Sends a reply (array with body or b64, status, cut, delay_ms) and ends the request.
function rig_send($reply)
{
    if (isset($reply['delay_ms'])) {
        usleep(1000 * (int)$reply['delay_ms']);
    }
    $body = isset($reply['b64']) ? base64_decode($reply['b64']) : (isset($reply['body']) ? (string)$reply['body'] : '');
    if (isset($reply['status'])) {
        http_response_code((int)$reply['status']);
    }
    if (!empty($reply['cut'])) {
        // Promise more than is sent: the client sees the answer break off.
        header('Content-Length: ' . (strlen($body) + 100));
    }
    echo $body;
    flush();
    exit;
}

// Answers with the configured reply for the command, else with the default text.
function rig_reply($command, $default)
{
    $reply = rig_configured_reply($command);
    rig_send($reply !== null ? $reply : array('body' => (string)$default));
}
