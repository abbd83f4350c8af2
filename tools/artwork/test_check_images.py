#!/usr/bin/python3
"""The image check must reject the faults the editor would show: a wrong
size, a meter frame with the wrong rows lit, toggle frames that do not
differ, a needle strip in the wrong order, and a missing font licence.

Run: /usr/bin/python3 -m unittest tools/artwork/test_check_images.py
(or directly). Works on a copy of the committed resources.
"""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import check_images  # noqa: E402


class CheckImagesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        shutil.copytree(os.path.join(ROOT, "resources", "images"), os.path.join(self.tmp, "resources", "images"))
        shutil.copytree(os.path.join(ROOT, "resources", "fonts"), os.path.join(self.tmp, "resources", "fonts"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, name):
        return os.path.join(self.tmp, "resources", "images", name)

    def load(self, name):
        return np.asarray(Image.open(self.path(name)).convert("RGBA")).copy()

    def store(self, name, rgba):
        Image.fromarray(rgba, "RGBA").save(self.path(name))

    def run_check(self):
        out = io.StringIO()
        with redirect_stdout(out):
            code = check_images.main(self.tmp)
        return code, out.getvalue()

    def assert_fails(self, name, reason):
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        line = [l for l in out.splitlines() if name in l][0]
        self.assertTrue(line.startswith("FAIL"), line)
        self.assertIn(reason, line)

    def test_committed_resources_pass(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn(f"{len(check_images.IMAGES) + 1} passed, 0 failed", out)

    def test_faults_are_reported(self):
        def wrong_size():
            Image.new("RGBA", (237, 13688)).save(self.path("large_knob_strip.png"))
            return "large_knob_strip.png", "size 237 x 13688"

        def row_139_lit():
            m = self.load("meter_strip.png")
            m[140 * 70 + 139, :, 3] = 255
            self.store("meter_strip.png", m)
            return "meter_strip.png", "frame 70"

        def frame_1_lit():
            m = self.load("meter_strip.png")
            m[140 + 138, :, 3] = 255
            self.store("meter_strip.png", m)
            return "meter_strip.png", "frame 1"

        def same_toggle_frames():
            t = self.load("power_toggle.png")
            t[234:] = t[:234]
            self.store("power_toggle.png", t)
            return "power_toggle.png", "same"

        def needle_reversed():
            n = self.load("needle_strip.png").reshape(60, 306, 567, 4)[::-1]
            self.store("needle_strip.png", np.ascontiguousarray(n.reshape(18360, 567, 4)))
            return "needle_strip.png", "right end"

        def trim_centres_differ():
            t = self.load("trim_knob_strip.png")
            t[65 * 64 : 66 * 64] = t[100 * 64 : 101 * 64]
            self.store("trim_knob_strip.png", t)
            return "trim_knob_strip.png", "0 and 65"

        def repeated_knob_frame():
            t = self.load("shelf_freq_knob_strip.png")
            t[20 * 245 : 21 * 245] = t[21 * 245 : 22 * 245]
            self.store("shelf_freq_knob_strip.png", t)
            return "shelf_freq_knob_strip.png", "frames 20 and 21"

        def transparent_background():
            b = self.load("background.png")
            b[0, 0, 3] = 0
            self.store("background.png", b)
            return "background.png", "transparent"

        def not_a_png():
            with open(self.path("meter_clip.png"), "wb") as f:
                f.write(b"not an image")
            return "meter_clip.png", "unreadable"

        def no_licence():
            fonts = os.path.join(self.tmp, "resources", "fonts")
            for f in os.listdir(fonts):
                if f != "display_font.ttf":
                    os.remove(os.path.join(fonts, f))
            return "display_font.ttf", "licence"

        for fault in (wrong_size, row_139_lit, frame_1_lit, same_toggle_frames, needle_reversed, trim_centres_differ,
                      repeated_knob_frame, transparent_background, not_a_png, no_licence):
            with self.subTest(fault.__name__):
                self.tearDown()
                self.setUp()
                name, reason = fault()
                self.assert_fails(name, reason)


if __name__ == "__main__":
    unittest.main()
