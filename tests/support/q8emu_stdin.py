"""q8emu on a pseudo-terminal, steered through its standard input: the
emulator of the Python suites that run the real stacks around the library
(tests/pcsc with pcscd, tests/xfs with q8xfs).  It ends with its standard
input, should the test process die without stopping it."""

import subprocess


class StdinEmulator:
    """Starts q8emu with `args` (the program first) and reads the device and
    the port number it prints."""

    def __init__(self, args, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, text=True, bufsize=1)
        self.device = self.proc.stdout.readline().split()[1]
        self.port = int(self.proc.stdout.readline().split()[1])

    def command(self, line):
        """Runs a control command; returns its answer, which must end in ok."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            text = self.proc.stdout.readline()
            assert text, "q8emu ended during '%s'" % line
            text = text.rstrip("\n")
            if text == "ok":
                return "\n".join(lines)
            if text.startswith("error"):
                raise AssertionError("q8emu '%s': %s" % (line, text))
            lines.append(text)

    def stop(self):
        """Ends q8emu by closing its input, killing it after 5 s."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
