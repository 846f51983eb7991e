"""The program end to end: usage, report lines, the walk and its order."""

import os
import unittest

from harness import (AMD64, ARM64, EXE, I386, IA64, SEP, USAGE, WINDOWS, TreeTest,
                     absolute, copy_of_program, line, lines, path, pe)


class Usage(TreeTest):
    def test_without_file_spec_writes_usage_and_exits_1(self):
        for arguments in ([], ["-r"], ["-r", "-x"], ["/r"]):
            with self.subTest(arguments=arguments):
                self.assertRun(self.quarvel(*arguments), USAGE, 1)

    def test_usage_is_whole_in_a_file(self):
        target = os.path.join(self.tree.root, "out.txt")
        with open(target, "wb") as out:
            result = self.quarvel(stdout=out)
        with open(target, "rb") as written:
            self.assertEqual((written.read(), result.code), (USAGE, 1))

    def test_another_file_name_changes_nothing(self):
        renamed = copy_of_program(self.tree, "other" + EXE)
        self.assertRun(self.quarvel(program=renamed), USAGE, 1)


class Labels(TreeTest):
    def test_every_label(self):
        t = self.tree
        t.file("x86.exe", pe(I386))
        t.file("x64.dll", pe(AMD64))
        t.file("itanium.exe", pe(IA64))
        t.file("native.sys", pe(0))
        t.file("arm64.exe", pe(ARM64))
        t.file("notes.txt", b"hello, world")
        t.file("empty.bin", b"")
        t.file("zm.exe", b"ZM" + pe(I386)[2:])
        self.assertReportSet(self.quarvel("*"), [
            line("x86.exe", "32-bit"), line("x64.dll", "64-bit"),
            line("itanium.exe", "IA64"), line("native.sys", "Native"),
            line("arm64.exe", "?"), line("notes.txt", "?"),
            line("empty.bin", "?"), line("zm.exe", "?")])

    def test_no_match_writes_nothing_and_exits_0(self):
        self.tree.file("a.exe", pe(I386))
        for spec in ("*.none", path("absent", "*.exe"), "absent.exe"):
            with self.subTest(spec=spec):
                self.assertRun(self.quarvel(spec, "-r"), b"", 0)

    def test_switch_may_follow_and_last_switch_decides(self):
        self.tree.file(path("sub", "a.exe"), pe(I386))
        recursing = line(path("sub", "a.exe"), "32-bit")
        self.assertRun(self.quarvel("*.exe", "-R"), recursing, 0)
        self.assertRun(self.quarvel("-r", "*.exe", "-x"), b"", 0)
        self.assertRun(self.quarvel("-r", "--r", "*.exe"), b"", 0)

    def test_empty_arguments_are_passed_over(self):
        self.tree.file("a.exe", pe(I386))
        self.assertRun(self.quarvel("a.exe", ""), line("a.exe", "32-bit"), 0)
        self.assertRun(self.quarvel("", "-r", "a.exe", ""), line("a.exe", "32-bit"), 0)
        self.assertRun(self.quarvel("", "-r"), USAGE, 1)

    def test_last_file_spec_wins(self):
        self.tree.file("a.exe", pe(I386))
        self.tree.file("b.exe", pe(AMD64))
        self.assertRun(self.quarvel("a.exe", "b.exe"), line("b.exe", "64-bit"), 0)


class Walk(TreeTest):
    def test_folder_files_come_before_each_subfolder_walked_whole(self):
        t = self.tree
        t.file("f1.exe", pe(I386))
        t.file(path("a", "f2.exe"), pe(I386))
        t.file(path("a", "deep", "f3.exe"), pe(I386))
        t.file(path("b", "f4.exe"), pe(I386))
        result = self.quarvel("*.exe", "-r")
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        a_walk = [line(path("a", "f2.exe"), "32-bit"),
                  line(path("a", "deep", "f3.exe"), "32-bit")]
        b_walk = [line(path("b", "f4.exe"), "32-bit")]
        top = [line("f1.exe", "32-bit")]
        self.assertIn(lines(result.stdout), (top + a_walk + b_walk, top + b_walk + a_walk))

    def test_without_switch_subfolders_are_not_walked(self):
        self.tree.file("f1.exe", pe(I386))
        self.tree.file(path("a", "f2.exe"), pe(I386))
        self.assertRun(self.quarvel("*.exe"), line("f1.exe", "32-bit"), 0)

    def test_mask_picks_files_only_and_folders_are_walked_whatever_their_name(self):
        t = self.tree
        t.file(path("tools", "a.exe"), pe(AMD64))
        t.file(path("tools", "readme.txt"), b"text")
        t.folder("dir.exe")
        self.assertRun(self.quarvel("*.exe", "-r"), line(path("tools", "a.exe"), "64-bit"), 0)

    def test_prefix_is_kept_exactly_as_typed(self):
        self.tree.file(path("Sub", "a.exe"), pe(I386))
        typed = path("Sub", "..", "Sub")
        self.assertRun(self.quarvel(path(typed, "*.exe")),
                       line(path(typed, "a.exe"), "32-bit"), 0)

    def test_absolute_prefix(self):
        self.tree.file("a.exe", pe(IA64))
        top = absolute(self.tree.top)
        self.assertRun(self.quarvel(top + SEP + "*.exe"),
                       line(top + SEP + "a.exe", "IA64"), 0)

    def test_empty_mask_matches_nothing_at_any_depth(self):
        self.tree.file(path("sub", "a.exe"), pe(I386))
        self.tree.file(path("sub", "inner", "b.exe"), pe(I386))
        self.assertRun(self.quarvel("sub" + SEP, "-r"), b"", 0)

    def test_bare_folder_name_reports_same_named_files_below(self):
        self.tree.file(path("data", "x"), b"")
        self.tree.file(path("data", "deeper", "data"), pe(AMD64))
        self.assertRun(self.quarvel("data"), b"", 0)
        self.assertRun(self.quarvel("data", "-r"),
                       line(path("data", "deeper", "data"), "64-bit"), 0)

    def test_hidden_folders_are_not_entered_hidden_files_are_reported(self):
        t = self.tree
        hidden_file = t.hidden_file("h.exe", pe(I386))
        hidden_folder = t.hidden_folder("secret")
        t.file(path(hidden_folder, "x.exe"), pe(I386))
        t.file(path("open", "y.exe"), pe(I386))
        self.assertReportSet(self.quarvel("*.exe", "-r"), [
            line(hidden_file, "32-bit"), line(path("open", "y.exe"), "32-bit")])


@unittest.skipUnless(WINDOWS, "Windows attributes and command lines")
class WindowsOnly(TreeTest):
    def test_system_folders_are_not_entered_system_files_are_reported(self):
        t = self.tree
        t.file("s.exe", pe(AMD64))
        t.file(path("sys", "x.exe"), pe(AMD64))
        t.mark_system("s.exe")
        t.mark_system("sys")
        self.assertRun(self.quarvel("*.exe", "-r"), line("s.exe", "64-bit"), 0)

    def test_slash_in_the_mask_leaves_its_folder_out_of_the_path(self):
        # "/" ends no folder part, so the path reported, and probed, is the
        # bare name, which names no file here.
        self.tree.file("a/b1.exe", pe(I386))
        self.assertRun(self.quarvel("a/b*.exe"), line("b1.exe", "?"), 0)

    def test_exact_command_lines(self):
        self.tree.file(path("sub dir", "a.exe"), pe(I386))
        self.tree.file(path("sub dir", "inner", "b.exe"), pe(AMD64))
        a = line(path("sub dir", "a.exe"), "32-bit")
        b = line(path("sub dir", "inner", "b.exe"), "64-bit")
        rows = [
            ('q "sub dir\\*.exe"', a, 0),
            ('q sub" "dir\\*.exe /r', a + b, 0),
            ('q /r\t"sub dir\\*.exe"', a + b, 0),
            ('q "sub dir\\*.exe" /R', a + b, 0),
            ('q "sub dir\\*.exe', a, 0),
            ('q "" "" /r', USAGE, 1),
            ('q "-x.exe"', USAGE, 1),
            ('q /dir/*.exe', USAGE, 1),
        ]
        for command_line, stdout, code in rows:
            with self.subTest(command_line=command_line):
                self.assertRun(self.quarvel(exact=command_line), stdout, code)


@unittest.skipIf(WINDOWS, "POSIX file types and names")
class PosixOnly(TreeTest):
    def test_slash_r_is_a_switch_other_slashes_begin_paths(self):
        self.tree.file(path("sub", "a.exe"), pe(I386))
        self.assertRun(self.quarvel("/r", "*.exe"), line(path("sub", "a.exe"), "32-bit"), 0)
        absolute = os.path.join(self.tree.top, "sub", "*.exe")
        self.assertRun(self.quarvel(absolute),
                       line(os.path.join(self.tree.top, "sub", "a.exe"), "32-bit"), 0)

    def test_fifos_sockets_and_devices_are_unknown_and_never_opened(self):
        import socket
        t = self.tree
        os.mkfifo(os.path.join(t.top, "pipe.exe"))
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(os.path.join(t.top, "sock.exe"))
        os.symlink("/dev/zero", os.path.join(t.top, "zero.exe"))
        os.symlink("pipe.exe", os.path.join(t.top, "link-to-pipe.exe"))
        self.assertReportSet(self.quarvel("*.exe"), [
            line("pipe.exe", "?"), line("sock.exe", "?"), line("zero.exe", "?"),
            line("link-to-pipe.exe", "?")])

    def test_links_are_followed_dangling_ones_are_unknown(self):
        t = self.tree
        t.file(path("real", "a.exe"), pe(AMD64))
        os.symlink(os.path.join("real", "a.exe"), os.path.join(t.top, "b.exe"))
        os.symlink("missing.exe", os.path.join(t.top, "c.exe"))
        os.symlink("real", os.path.join(t.top, "linked"))
        self.assertReportSet(self.quarvel("*.exe", "-r"), [
            line("b.exe", "64-bit"), line("c.exe", "?"),
            line(path("real", "a.exe"), "64-bit"), line(path("linked", "a.exe"), "64-bit")])

    def test_link_cycles_end(self):
        t = self.tree
        t.file(path("a", "x.exe"), pe(I386))
        os.symlink("..", os.path.join(t.top, "a", "up"))
        os.symlink(".", os.path.join(t.top, "a", "self"))
        self.assertReportSet(self.quarvel("*.exe", "-r"), [line(path("a", "x.exe"), "32-bit")])

    def test_names_are_written_as_the_system_gives_them(self):
        t = self.tree
        names = [b"with space.exe", b"cr\r.exe", b"lf\n.exe", b"latin1-\xe9.exe",
                 b"utf8-\xc3\xb6.exe"]
        for name in names:
            with open(os.path.join(t.top.encode(), name), "wb") as out:
                out.write(pe(I386))
        result = self.quarvel("*.exe")
        self.assertEqual((result.stderr, result.code), (b"", 0), result)
        self.assertEqual(sorted(result.stdout.split(b"  32-bit\r\n")[:-1]), sorted(names))


if __name__ == "__main__":
    unittest.main()
