"""Start-up failures: the program stops with status 101 and says why on standard error."""

import os
import subprocess
import tempfile
import unittest

from harness import program_path


class Startup(unittest.TestCase):
    def test_without_a_display_the_program_stops_with_101(self):
        with tempfile.TemporaryDirectory() as home:
            env = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER")}
            env.update({"HOME": home, "TMPDIR": home, "GDK_BACKEND": "x11", "DISPLAY": ":4093"})
            result = subprocess.run([str(program_path())], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertIn("error while running the application: cannot open the display :4093", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
