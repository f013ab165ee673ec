<?php
/*
 * A small FastCGI client for the FPM suite: many requests in flight at once
 * over stream sockets, in FastCGI's documented record format
 * (version 1, the responder role, one connection per request).
 */

const FCGI_BEGIN_REQUEST = 1;
const FCGI_END_REQUEST = 3;
const FCGI_PARAMS = 4;
const FCGI_STDIN = 5;
const FCGI_STDOUT = 6;
const FCGI_STDERR = 7;
const FCGI_RESPONDER = 1;
const FCGI_REQUEST_COMPLETE = 0;

function fcgi_record(int $type, string $content, int $request_id = 1): string
{
    $padding = (8 - strlen($content) % 8) % 8;
    return pack('CCnnCx', 1, $type, $request_id, strlen($content), $padding) . $content . str_repeat("\0", $padding);
}

function fcgi_length(int $length): string
{
    return $length < 128 ? chr($length) : pack('N', $length | 0x80000000);
}

/* The records of one GET request for $script with $query. */
function fcgi_request(string $script, string $query, int $port): string
{
    $params = [
        'GATEWAY_INTERFACE' => 'CGI/1.1',
        'SERVER_SOFTWARE' => 'talvo-fpm-suite',
        'SERVER_PROTOCOL' => 'HTTP/1.1',
        'SERVER_NAME' => 'localhost',
        'SERVER_ADDR' => '127.0.0.1',
        'SERVER_PORT' => (string)$port,
        'REMOTE_ADDR' => '127.0.0.1',
        'REQUEST_METHOD' => 'GET',
        'SCRIPT_FILENAME' => $script,
        'SCRIPT_NAME' => '/' . basename($script),
        'DOCUMENT_ROOT' => dirname($script),
        'REQUEST_URI' => '/' . basename($script) . '?' . $query,
        'QUERY_STRING' => $query,
        'CONTENT_LENGTH' => '0',
    ];
    $pairs = '';
    foreach ($params as $name => $value) {
        $pairs .= fcgi_length(strlen($name)) . fcgi_length(strlen($value)) . $name . $value;
    }
    return fcgi_record(FCGI_BEGIN_REQUEST, pack('nCx5', FCGI_RESPONDER, 0))
        . fcgi_record(FCGI_PARAMS, $pairs) . fcgi_record(FCGI_PARAMS, '')
        . fcgi_record(FCGI_STDIN, '');
}

/*
 * Takes the complete records off the front of $buffer into $reply
 * (stdout, stderr, ended, app_status, protocol_status).
 */
function fcgi_take(string &$buffer, array &$reply): void
{
    while (strlen($buffer) >= 8) {
        $head = unpack('Cversion/Ctype/nid/nlength/Cpadding', $buffer);
        $size = 8 + $head['length'] + $head['padding'];
        if (strlen($buffer) < $size) {
            return;
        }
        $content = substr($buffer, 8, $head['length']);
        $buffer = (string)substr($buffer, $size);
        if ($head['type'] === FCGI_STDOUT) {
            $reply['stdout'] .= $content;
        } elseif ($head['type'] === FCGI_STDERR) {
            $reply['stderr'] .= $content;
        } elseif ($head['type'] === FCGI_END_REQUEST) {
            $end = unpack('Napp/Cprotocol', $content);
            $reply['ended'] = true;
            $reply['app_status'] = $end['app'];
            $reply['protocol_status'] = $end['protocol'];
        }
    }
}

/*
 * Sends one request per query to 127.0.0.1:$port, at most $in_flight at a
 * time, and gives back for each query, in order, its reply: HTTP status,
 * body, FastCGI stderr, or an 'error'. Gives up on what is not answered by
 * $deadline (microtime).
 */
function fcgi_burst(int $port, string $script, array $queries, int $in_flight, float $deadline): array
{
    $replies = [];
    $open = [];
    $by_socket = [];
    $next = 0;
    while ($next < count($queries) || $open !== []) {
        while ($next < count($queries) && count($open) < $in_flight) {
            $index = $next++;
            $socket = @stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 5);
            if ($socket === false) {
                $replies[$index] = ['error' => "cannot connect: $errstr"];
                continue;
            }
            $request = fcgi_request($script, $queries[$index], $port);
            if (fwrite($socket, $request) !== strlen($request)) {
                $replies[$index] = ['error' => 'the request could not be sent whole'];
                fclose($socket);
                continue;
            }
            stream_set_blocking($socket, false);
            $by_socket[get_resource_id($socket)] = $index;
            $open[$index] = ['socket' => $socket, 'buffer' => '',
                             'reply' => ['stdout' => '', 'stderr' => '', 'ended' => false]];
        }
        if ($open === []) {
            continue;
        }
        if (microtime(true) > $deadline) {
            foreach ($open as $index => $request) {
                fclose($request['socket']);
                $replies[$index] = ['error' => 'no answer in time'];
            }
            for (; $next < count($queries); $next++) {
                $replies[$next] = ['error' => 'not sent in time'];
            }
            break;
        }
        $read = array_column($open, 'socket');
        $write = $except = null;
        if (stream_select($read, $write, $except, 0, 200000) === false) {
            continue;
        }
        foreach ($read as $socket) {
            $id = get_resource_id($socket);
            $index = $by_socket[$id];
            $data = fread($socket, 65536);
            $request = &$open[$index];
            $request['buffer'] .= (string)$data;
            fcgi_take($request['buffer'], $request['reply']);
            $closed = $data === '' && feof($socket);
            if ($request['reply']['ended'] || $closed) {
                $replies[$index] = fcgi_reply($request['reply']);
                fclose($socket);
                unset($open[$index], $by_socket[$id]);
            }
            unset($request);
        }
    }
    ksort($replies);
    return $replies;
}

/*
 * Sends one request for $script with $query and reads its records until
 * $stop says so (given the stdout so far), the request ends or 30 s pass;
 * gives back each piece of stdout with the seconds since the request was
 * sent. The connection is closed at the end, whether the reply ended or not.
 */
function fcgi_timed_request(int $port, string $script, string $query, callable $stop): array
{
    $socket = stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 5);
    if ($socket === false) {
        return [];
    }
    $sent = microtime(true);
    fwrite($socket, fcgi_request($script, $query, $port));
    $buffer = '';
    $reply = ['stdout' => '', 'stderr' => '', 'ended' => false];
    $pieces = [];
    while (!$reply['ended'] && !feof($socket) && microtime(true) - $sent < 30) {
        $read = [$socket];
        $write = $except = null;
        if (stream_select($read, $write, $except, 1) !== 1) {
            continue;
        }
        $buffer .= (string)fread($socket, 65536);
        $before = strlen($reply['stdout']);
        fcgi_take($buffer, $reply);
        if (strlen($reply['stdout']) > $before) {
            $pieces[] = [round(microtime(true) - $sent, 2), substr($reply['stdout'], $before)];
        }
        if ($stop($reply['stdout'])) {
            break;
        }
    }
    fclose($socket);
    return $pieces;
}

/* The HTTP status and body of a finished FastCGI reply. */
function fcgi_reply(array $reply): array
{
    if (!$reply['ended']) {
        return ['error' => 'the connection closed before the end of the request'];
    }
    if ($reply['protocol_status'] !== FCGI_REQUEST_COMPLETE) {
        return ['error' => "protocol status {$reply['protocol_status']}"];
    }
    [$head, $body] = array_pad(explode("\r\n\r\n", $reply['stdout'], 2), 2, '');
    $status = preg_match('/^Status: (\d+)/mi', $head, $m) ? (int)$m[1] : 200;
    return ['status' => $status, 'body' => $body, 'stderr' => $reply['stderr']];
}
