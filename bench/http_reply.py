"""Reading one HTTP/1.1 reply from a socket, for the benchmark's own clients."""


def read_whole_reply(sock):
    """Reads one reply framed by Content-Length; returns its status, head and body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply head")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the reply body")
        body += chunk
    if len(body) != length:
        raise ConnectionError("more bytes than the Content-Length")
    return int(head.split(b" ", 2)[1]), head, body


def read_reply(sock):
    """Reads one reply framed by Content-Length; returns its head."""
    return read_whole_reply(sock)[1]
