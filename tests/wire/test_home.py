"""The home page over the wire: read from the working directory on every request."""
import os
import socket
import struct
import time
import unittest

import harness

PAGE_PATHS = ["/", "/favicon.ico", "/robots.txt", "/pay/", "/CSS/site.css", "/a/b?c=d"]


class HomePage(unittest.TestCase):
    def assert_empty_page(self, status, headers, body):
        self.assertEqual(status, 200)
        self.assertEqual(body, b"")
        self.assertEqual(headers["content-length"], "0")
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")

    def test_without_web_folder_every_request_answers_empty_and_prints_a_line(self):
        with harness.Service(web=None) as service:
            service.stdout.wait_for_lines(1)
            for number, path in enumerate(PAGE_PATHS, start=1):
                with self.subTest(path=path):
                    self.assert_empty_page(*harness.get(path))
                    lines = service.stdout.wait_for_lines(1 + number)
                    self.assertEqual(len(lines), 1 + number)
                    self.assertTrue(lines[-1].startswith("open web/main.html: "), lines[-1])

    def test_sample_page_is_sent_unchanged_for_every_path_outside_the_other_routes(self):
        with open(os.path.join(harness.SOURCE_DIR, "web", "main.html"), "rb") as f:
            page = f.read()
        with harness.Service() as service:
            for path in PAGE_PATHS:
                with self.subTest(path=path):
                    status, headers, body = harness.get(path)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                    self.assertEqual(headers["content-length"], str(len(page)))
                    self.assertEqual(body, page)
            self.assertEqual(service.stdout.lines(), [harness.START_LINE])

    def test_a_page_the_client_does_not_wait_for_prints_the_write_error(self):
        # Large enough that the kernel cannot take it all before the reset arrives: a page
        # rendered for the request, and one settled and kept by every thread, sent from a file.
        for size, settle in ((32 * 1024 * 1024, False), (1536 * 1024, True)):
            page = "<p>" + "x" * size + "</p>"
            with self.subTest(size=size), harness.Service(web={"main.html": page}) as service:
                if settle:
                    time.sleep(3.2)
                    for _ in range(2 * len(os.sched_getaffinity(0))):  # round the threads
                        self.assertEqual(len(harness.get("/")[2]), len(page))
                with harness.connect() as conn:
                    conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    # Several pipelined requests: loopback's send buffer grows to 4 MiB, which
                    # one 1.5 MiB reply may fit in whole, so that no write would fail.
                    conn.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n" * 4)
                    conn.recv(1024)
                    conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                lines = service.stdout.wait_for_lines(2)
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[1], "the write error has a text")
                self.assertEqual(harness.get("/")[0], 200)

    def test_a_changed_page_shows_on_the_next_request(self):
        with harness.Service(web={"main.html": "<p>one</p>"}) as service:
            path = os.path.join(service.work_dir, "web", "main.html")
            self.assertEqual(harness.get("/")[2], b"<p>one</p>")
            with open(path, "wb") as f:
                f.write("<p>二 < 3<!-- note --></p>\n".encode("utf-8"))
            self.assertEqual(harness.get("/")[2], "<p>二 &lt; 3</p>\n".encode("utf-8"))
            os.remove(path)
            self.assert_empty_page(*harness.get("/"))
            lines = service.stdout.wait_for_lines(2)
            self.assertTrue(lines[1].startswith("open web/main.html: "), lines)

    def test_a_page_rewritten_with_the_same_size_shows_on_every_thread(self):
        # Same size and most likely the same modification second: only the bytes differ. Each
        # request is a new connection, so the requests go round the server's threads.
        pages = [b"<p>one</p>", b"<p>two</p>", b"<p>{{x</p>", b"<p>one</p>"]
        turns = [pages[turn % len(pages)] for turn in range(3 * len(os.sched_getaffinity(0)))]
        with harness.Service(web={"main.html": pages[0]}) as service:
            path = os.path.join(service.work_dir, "web", "main.html")
            for turn, page in enumerate(turns):
                with open(path, "wb") as f:
                    f.write(page)
                with self.subTest(turn=turn, page=page):
                    status, headers, body = harness.get("/")
                    self.assertEqual(status, 200)
                    self.assertEqual(body, b"" if b"{{" in page else page)
            broken = sum(1 for page in turns if b"{{" in page)
            lines = service.stdout.wait_for_lines(1 + broken)
            self.assertEqual(len(lines), 1 + broken, lines)
            for line in lines[1:]:
                self.assertTrue(line.startswith("template: main.html:1: "), line)

    def test_a_large_page_comes_whole_before_and_after_it_settles_and_every_edit_shows(self):
        # Large enough to be sent from a file of its own; after some seconds unchanged, its
        # stamp alone tells that it is unchanged.
        filler = "<p>" + "x" * (300 * 1024) + "</p>\n"
        source = "<!-- a note -->" + filler + '<p>{{"<b>"}}</p>\n'
        rendered = (filler + "<p>&lt;b&gt;</p>\n").encode("utf-8")
        edited = source.replace("x", "y", 1)
        with harness.Service(web={"main.html": source}) as service:
            path = os.path.join(service.work_dir, "web", "main.html")
            self.assertEqual(harness.get("/")[2], rendered)
            time.sleep(3.2)  # past the settling time
            for _ in range(2 * len(os.sched_getaffinity(0))):  # round the threads
                self.assertEqual(harness.get("/")[2], rendered)
            status, headers, body = harness.get("/", method="HEAD")
            self.assertEqual((status, body), (200, b""))
            self.assertEqual(headers.get("content-length"), str(len(rendered)))
            written = os.stat(path).st_mtime_ns
            with open(path, "w", encoding="utf-8") as f:
                f.write(edited)
            os.utime(path, ns=(written, written))  # the same size and write time
            self.assertEqual(harness.get("/")[2], rendered.replace(b"x", b"y", 1))
            self.assertEqual(service.stdout.lines(), [harness.START_LINE])

    def test_pages_that_cannot_be_rendered_answer_empty_and_print_the_error(self):
        cases = [
            ("<p>ok</p>\n<!-- never closed\n", "html/template:main.html: ends in a non-text context"),
            ("<p>\n{{ nonsense }}</p>", "template: main.html:2: "),
            ("<a href=x'y>link</a>", "html/template:main.html:1: "),
            ("<script>var a = 1;\n", "html/template:main.html: ends in a non-text context"),
        ]
        for page, line_start in cases:
            with self.subTest(page=page):
                with harness.Service(web={"main.html": page}) as service:
                    self.assert_empty_page(*harness.get("/"))
                    lines = service.stdout.wait_for_lines(2)
                    self.assertEqual(len(lines), 2, lines)
                    self.assertTrue(lines[1].startswith(line_start), lines[1])

    def test_actions_are_escaped_for_where_they_land(self):
        page = ('<a href="{{"javascript:alert(1)"}}" title={{"x y"}}>{{"<b>"}}</a>'
                '<script>var s = {{"</script>"}};</script>')
        expected = ('<a href="#ZgotmplZ" title=x&#32;y>&lt;b&gt;</a>'
                    '<script>var s = "\\u003c/script\\u003e";</script>')
        with harness.Service(web={"main.html": page}):
            status, headers, body = harness.get("/")
            self.assertEqual(status, 200)
            self.assertEqual(body, expected.encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
