<?php
// Batch endpoint for ordinary PHP hosting. Answers POST with the form body
// files=<percent-encoded list of path.bz2 joined by ';'> with the named .bz2
// files back to back, the same bytes update-server sends for the same body.
// Place it in the release folder beside files.xml, or anywhere else with the
// release folder as the web server's document root (or set RELEASE_ROOT).
// Under "php -S" it also works as the router script: every other request is
// left to the built-in server's static file handling.
declare(strict_types=1);

const MAX_BODY_BYTES = 1048576;
const MAX_BATCH_FILES = 10000;
const READ_CHUNK = 131072;

function answer(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain');
    header('Content-Length: ' . strlen($text));
    echo $text;
}

// The relative '/'-separated name, or null when it could leave the folder.
function normalise_name(string $name): ?string
{
    $name = str_replace('\\', '/', $name);
    if ($name === '' || $name[0] === '/') {
        return null;
    }
    if (preg_match('/[\x00-\x1F\x7F:]/', $name)) {
        return null;
    }
    foreach (explode('/', $name) as $segment) {
        if ($segment === '' || $segment === '.' || $segment === '..') {
            return null;
        }
    }
    return $name;
}

// [canonical path, size] of a regular file below $root, links followed.
function resolve_below(string $root, string $relative): ?array
{
    $real = realpath($root . '/' . $relative);
    if ($real === false || strncmp($real, $root . '/', strlen($root) + 1) !== 0 || !is_file($real)) {
        return null;
    }
    $size = filesize($real);
    return $size === false ? null : [$real, $size];
}

function serve_batch(string $root): void
{
    $length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
    if ($length > MAX_BODY_BYTES) {
        answer(413, "request body too large\n");
        return;
    }
    $body = (string)file_get_contents('php://input', false, null, 0, MAX_BODY_BYTES + 1);
    if (strlen($body) > MAX_BODY_BYTES) {
        answer(413, "request body too large\n");
        return;
    }
    $encoded = null;
    foreach (explode('&', $body) as $pair) {
        $eq = strpos($pair, '=');
        if ($eq !== false && substr($pair, 0, $eq) === 'files') {
            $encoded = substr($pair, $eq + 1);
            break;
        }
    }
    if ($encoded === null) {
        answer(400, "bad request: no files field\n");
        return;
    }
    if (preg_match('/%(?![0-9A-Fa-f]{2})/', $encoded)) {
        answer(400, "bad request: malformed percent-encoding\n");
        return;
    }
    $list = rawurldecode(str_replace('+', ' ', $encoded));
    if ($list === '') {
        answer(400, "bad request: empty file list\n");
        return;
    }
    // Split after each ".bz2;" so a ';' inside a name stays in it.
    $names = [];
    $start = 0;
    while (true) {
        if (count($names) >= MAX_BATCH_FILES) {
            answer(413, "too many files in one request\n");
            return;
        }
        $at = strpos($list, '.bz2;', $start);
        if ($at === false) {
            $names[] = substr($list, $start);
            break;
        }
        $names[] = substr($list, $start, $at + 4 - $start);
        $start = $at + 5;
    }
    // Every file is checked before the first byte goes out.
    $files = [];
    $total = 0;
    foreach ($names as $name) {
        $relative = substr($name, -4) === '.bz2' ? normalise_name($name) : null;
        $file = $relative === null ? null : resolve_below($root, $relative);
        if ($file === null) {
            answer(404, "file not found\n");
            return;
        }
        $files[] = $file;
        $total += $file[1];
    }
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . $total);
    foreach ($files as [$path, $size]) {
        $handle = fopen($path, 'rb');
        // A file replaced since it was checked ends the answer early rather
        // than sending bytes that do not add up to the promised length.
        if ($handle === false || fstat($handle)['size'] !== $size) {
            exit;
        }
        $left = $size;
        while ($left > 0) {
            $chunk = fread($handle, min(READ_CHUNK, $left));
            if ($chunk === false || $chunk === '') {
                exit;
            }
            echo $chunk;
            flush();
            $left -= strlen($chunk);
        }
        fclose($handle);
    }
}

// The release folder: RELEASE_ROOT when set; else this script's folder when
// it lies in the web server's document root (placed beside files.xml); else,
// for a script kept outside the release (php -S with a router script, or a
// php-fpm pool pointed at a shared copy), the document root.
function release_root()
{
    $configured = getenv('RELEASE_ROOT');
    if ($configured !== false && $configured !== '') {
        return realpath($configured);
    }
    $here = realpath(__DIR__);
    $documentRoot = (string)($_SERVER['DOCUMENT_ROOT'] ?? '');
    $documentRoot = $documentRoot === '' ? false : realpath($documentRoot);
    if ($here === false || $documentRoot === false) {
        return $here;
    }
    $inside = $here === $documentRoot || strncmp($here, rtrim($documentRoot, '/') . '/', strlen(rtrim($documentRoot, '/')) + 1) === 0;
    return $inside ? $here : $documentRoot;
}

$root = release_root();
$path = parse_url((string)($_SERVER['REQUEST_URI'] ?? '/'), PHP_URL_PATH);
if (PHP_SAPI === 'cli-server' && $path !== '/download.php') {
    return false;
}
if ($root === false) {
    answer(500, "release folder missing\n");
} elseif (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    answer(405, "method not allowed\n");
} else {
    @ini_set('zlib.output_compression', '0');
    set_time_limit(0);
    serve_batch($root);
}
