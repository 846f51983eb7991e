"""Standard output and the failure report: buffering, code pages, failed
writes, and a file that cannot be opened."""

import errno
import fcntl
import os
import re
import resource
import shutil
import struct
import subprocess
import termios
import time
import unittest

from harness import (AMD64, EXE, I386, MODULE, READER_GONE_CODES, STRACE, WINDOWS,
                     TreeTest, copy_of_program, failure_report, finish, line,
                     lines, path, pe, start, unopenable, unopenable_report,
                     wait_until)



def bytes_waiting(read_end):
    """How many bytes the pipe holds for its reader."""
    return struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0]


def block_sizes(trace_file, target):
    """The sizes of the writes that reached `target`, in order. A write that
    another thread's call interrupted in the trace is told in two lines:
    its start, unfinished, and its end, resumed, by the same thread."""
    call = r"^(\d+)\s+(?:write|pwrite64)\(\d+<%s>, " % re.escape(
        os.path.realpath(target))
    whole = re.compile(call + r".*\)\s+=\s+(\d+)$")
    unfinished = re.compile(call + r".* <unfinished \.\.\.>$")
    resumed = re.compile(
        r"^(\d+)\s+<\.\.\. (?:write|pwrite64) resumed>.*\)\s+=\s+(\d+)$")
    sizes, started = [], set()
    with open(trace_file) as trace:
        for entry in trace:
            if found := whole.match(entry):
                sizes.append(int(found.group(2)))
            elif found := unfinished.match(entry):
                started.add(found.group(1))
            elif (found := resumed.match(entry)) and found.group(1) in started:
                started.remove(found.group(1))
                sizes.append(int(found.group(2)))
    return sizes


class Buffering(TreeTest):
    def many_files(self, count=12):
        expected = []
        for i in range(count):
            name = "file-with-a-rather-long-name-%02d.exe" % i
            self.tree.file(name, pe(I386))
            expected.append(line(name, "32-bit"))
        return expected

    def traced(self, stdout_path, *arguments):
        trace = os.path.join(self.tree.root, "trace.txt")
        with open(stdout_path, "wb") as out:
            result = self.quarvel(*arguments, stdout=out, strace=[
                "-f", "-qq", "-y", "-e", "trace=write,pwrite64",
                "-e", "signal=none", "-o", trace])
        with open(stdout_path, "rb") as written:
            result.stdout = written.read()
        return result, block_sizes(trace, stdout_path)

    @unittest.skipUnless(STRACE, "needs strace")
    def test_a_file_gets_128_byte_blocks_wherever_lines_end(self):
        expected = self.many_files()
        target = os.path.join(self.tree.root, "out.txt")
        result, sizes = self.traced(target, "*.exe")
        self.assertEqual(sorted(lines(result.stdout)), sorted(expected))
        total = len(result.stdout)
        self.assertEqual(sizes, [128] * (total // 128) + ([total % 128] if total % 128 else []))

    @unittest.skipUnless(STRACE, "needs strace")
    def test_a_character_device_gets_each_line_and_128_byte_pieces_of_long_ones(self):
        name = "n" * 150 + ".exe"
        self.tree.file(name, pe(AMD64))
        self.tree.file("b.exe", pe(I386))
        result, sizes = self.traced("/dev/null", "*.exe")
        long_line = len(line(name, "64-bit"))
        self.assertIn(sizes, ([128, long_line - 128, len(line("b.exe", "32-bit"))],
                              [len(line("b.exe", "32-bit")), 128, long_line - 128]))

    def test_report_in_a_file_is_whole_at_the_end(self):
        expected = self.many_files(3)
        target = os.path.join(self.tree.root, "out.txt")
        with open(target, "wb") as out:
            result = self.quarvel("*.exe", stdout=out)
        with open(target, "rb") as written:
            self.assertEqual(sorted(lines(written.read())), sorted(expected))
        self.assertEqual(result.code, 0)


class FailedWrites(TreeTest):
    def broken_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, write_end)
        return write_end

    def in_out_error(self, code):
        return failure_report("EInOutError", b"E/A-Fehler %d" % code)

    def test_reader_gone_ends_the_run_with_the_system_code(self):
        for arguments in ([], ["*.exe"]):
            with self.subTest(arguments=arguments):
                for i in range(12):
                    self.tree.file("long-name-for-a-full-block-%02d.exe" % i, pe(I386))
                result = self.quarvel(*arguments, stdout=self.broken_pipe())
                self.assertEqual(result.code, 1, result)
                self.assertTrue(any(self.in_out_error(code).match(result.stderr)
                                    for code in READER_GONE_CODES), result)

    def test_a_failed_last_write_out_changes_nothing(self):
        self.tree.file("a.exe", pe(I386))
        self.assertRun(self.quarvel("*.exe", stdout=self.broken_pipe()), None, 0)

    def test_full_disk(self):
        self.tree.file("a.exe", pe(I386))
        with open("/dev/full", "wb") as full:
            result = self.quarvel("*.exe", stdout=full)
        self.assertEqual(result.code, 1, result)
        self.assertRegex(result.stderr, self.in_out_error(112))

    def test_the_report_names_the_program_by_its_own_file_name(self):
        renamed = copy_of_program(self.tree, "quarvel64" + EXE)
        self.tree.file("a.exe", pe(I386))
        with open("/dev/full", "wb") as full:
            result = self.quarvel("*.exe", stdout=full, program=renamed)
        self.assertEqual(result.code, 1, result)
        self.assertRegex(result.stderr, failure_report(
            "EInOutError", b"E/A-Fehler 112", os.path.basename(renamed)))

    @unittest.skipIf(WINDOWS, "a limit on the size of files is a POSIX process's")
    def test_file_size_limit_makes_a_failed_write(self):
        for i in range(120):
            self.tree.file("long-name-for-a-full-block-%03d.exe" % i, pe(I386))
        unlimited = os.path.join(self.tree.root, "unlimited.txt")
        with open(unlimited, "wb") as out:
            self.assertEqual(self.quarvel("*.exe", stdout=out).code, 0)
        limited = os.path.join(self.tree.root, "limited.txt")
        limit = 4096
        with open(limited, "wb") as out:
            result = self.quarvel("*.exe", stdout=out, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(result.code, 1, result)
        self.assertRegex(result.stderr, self.in_out_error(223))
        with open(unlimited, "rb") as whole, open(limited, "rb") as cut:
            self.assertEqual(cut.read(), whole.read()[:limit])

    def no_standard_output(self, *arguments):
        return self.quarvel(*arguments, no_stdout=True)

    def test_no_valid_standard_output(self):
        self.tree.file("a.exe", pe(I386))
        for arguments in ([], ["*.exe"]):
            with self.subTest(arguments=arguments):
                result = self.no_standard_output(*arguments)
                self.assertEqual(result.code, 1, result)
                self.assertRegex(result.stderr, self.in_out_error(105))

    def test_no_match_never_opens_standard_output(self):
        result = self.no_standard_output("*.none")
        self.assertEqual((result.stdout or b"", result.stderr, result.code),
                         (b"", b"", 0), result)


class FullNonBlockingPipe:
    """A pipe whose write end is non-blocking, as some parents leave it, and
    already full, so that the program's first write to it meets EAGAIN."""

    def __init__(self, test):
        self.read_end, self.write_end = os.pipe()
        test.addCleanup(os.close, self.read_end)
        os.set_blocking(self.write_end, False)
        self.filler = b""
        try:
            while True:
                self.filler += b"f" * os.write(self.write_end, b"f" * 4096)
        except BlockingIOError:
            pass

    def run(self, arguments, cwd, stdout, stderr):
        """Runs the program, then reads what reaches the pipe in small pieces,
        pausing after each, until the program has ended."""
        process = start(arguments, cwd, stdout=stdout, stderr=stderr)
        os.close(self.write_end)
        received = []
        while True:
            piece = os.read(self.read_end, 512)
            if not piece:
                break
            received.append(piece)
            time.sleep(0.001)
        return b"".join(received), finish(process)


@unittest.skipIf(WINDOWS, "a non-blocking descriptor is a POSIX program's")
class NonBlockingOutput(TreeTest):
    """A write that meets a full non-blocking pipe waits until the pipe
    takes it: nothing is lost, nothing is written twice."""

    def test_report_lines_wait_for_a_slow_reader(self):
        expected = []
        for i in range(200):
            name = "file-with-a-rather-long-name-%03d.exe" % i
            self.tree.file(name, pe(I386))
            expected.append(line(name, "32-bit"))
        pipe = FullNonBlockingPipe(self)
        received, result = pipe.run(["*.exe"], self.tree.top, pipe.write_end,
                                    subprocess.PIPE)
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        self.assertEqual(received[:len(pipe.filler)], pipe.filler)
        self.assertEqual(sorted(lines(received[len(pipe.filler):])), sorted(expected))

    def test_failure_report_waits_for_a_slow_reader(self):
        self.tree.file("a.exe", pe(I386))
        pipe = FullNonBlockingPipe(self)
        with open("/dev/full", "wb") as full:
            received, result = pipe.run(["*.exe"], self.tree.top, full, pipe.write_end)
        self.assertEqual(result.code, 1, result)
        self.assertEqual(received[:len(pipe.filler)], pipe.filler)
        self.assertRegex(received[len(pipe.filler):],
                         failure_report("EInOutError", b"E/A-Fehler 112"))


class UnopenableFile(TreeTest):
    """A file that exists but cannot be opened ends the run after the lines
    before it, with the unfinished line, the report and exit code 1."""

    def setUp(self):
        super().setUp()
        t = self.tree
        t.file("a.exe", pe(I386))
        self.locked = t.file(path("sub", "locked.exe"), pe(AMD64))
        t.file(path("sub", "later", "z.exe"), pe(AMD64))
        self.before = line("a.exe", "32-bit") + path("sub", "locked.exe").encode() + b"  "

    def failing_run(self, arguments=("*.exe", "-r"), **options):
        with unopenable(self.tree, self.locked) as unopenable_options:
            return self.quarvel(*arguments, **options, **unopenable_options)

    def expected_report(self):
        return unopenable_report(self.locked)

    def test_report_follows_the_unfinished_line(self):
        result = self.failing_run()
        self.assertEqual((result.stdout, result.code), (self.before, 1), result)
        self.assertRegex(result.stderr, self.expected_report())

    def test_same_file_for_both_keeps_the_order(self):
        target = os.path.join(self.tree.root, "both.txt")
        with open(target, "wb") as out:
            result = self.failing_run(stdout=out, stderr=subprocess.STDOUT)
        with open(target, "rb") as written:
            content = written.read()
        self.assertEqual(result.code, 1, result)
        self.assertTrue(content.startswith(self.before), content)
        self.assertRegex(content[len(self.before):], self.expected_report())

    @unittest.skipIf(WINDOWS, "the Windows program writes its report in a code "
                              "page of one byte a character")
    def test_report_over_1024_characters_keeps_its_first_1024_whole(self):
        deep = path(*["\u00f6" * 100] * 12)
        self.locked = self.tree.file(path(deep, "locked.exe"), pe(AMD64))
        result = self.failing_run([path(deep, "*.exe")])
        self.assertEqual((result.stdout, result.code),
                         (path(deep, "locked.exe  ").encode(), 1), result)
        report = ("Exception EFOpenError in Modul %s bei 00000000.\r\n"
                  "Datei %s kann nicht ge\u00f6ffnet werden. %s.\r\n"
                  % (MODULE, self.locked, os.strerror(errno.EACCES)))
        self.assertGreater(len(report), 1024)
        self.assertEqual(re.sub(rb"bei [0-9A-F]{8}", b"bei 00000000", result.stderr),
                         report[:1024].encode() + b"\r\n")


@unittest.skipIf(WINDOWS, "the file of a running Windows program cannot be "
                          "removed")
class ProgramFileReplaced(TreeTest):
    """The program's file removed or replaced while it runs, as a package
    upgrade does: the report names the module by its file name still."""

    def test_module_name_bears_no_mark_of_the_removal(self):
        def remove(program):
            os.unlink(program)

        def replace(program):
            shutil.copy(program, program + ".new")
            os.rename(program + ".new", program)

        for change in (remove, replace):
            with self.subTest(change=change.__name__):
                self.tree.remove()
                self.setUp()
                result = self.run_changed_meanwhile(change)
                self.assertEqual(result.code, 1, result)
                self.assertRegex(result.stderr,
                                 failure_report("EInOutError", b"E/A-Fehler 232"))

    def run_changed_meanwhile(self, change):
        """Runs a copy of the program into a pipe that nobody reads, changes
        the copy once the program waits for room in the pipe, then closes the
        pipe, so that the write fails and the run ends with its report."""
        read_end, write_end = os.pipe()
        capacity = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        # Enough output that the program waits before it reaches the end.
        for i in range(capacity // 16):
            self.tree.file("file-%05d.exe" % i, pe(I386))
        program = copy_of_program(self.tree)
        process = start(["*.exe"], self.tree.top, program=program, stdout=write_end)
        os.close(write_end)
        wait_until(lambda: bytes_waiting(read_end) >= capacity, process,
                   "the program did not fill the pipe")
        change(program)
        os.close(read_end)
        return finish(process)


@unittest.skipUnless(WINDOWS, "code pages are the Windows program's")
class CodePages(TreeTest):
    def test_paths_come_out_in_the_ansi_code_page_when_redirected(self):
        t = self.tree
        t.file("\u00f6.exe", pe(I386))
        t.file("\u20ac.exe", pe(I386))
        t.file("\u0141.exe", pe(I386))
        result = self.quarvel("*.exe")
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        self.assertEqual(sorted(lines(result.stdout)), sorted([
            b"\xf6.exe  32-bit\r\n", b"\x80.exe  32-bit\r\n", b"L.exe  32-bit\r\n"]))


if __name__ == "__main__":
    unittest.main()
