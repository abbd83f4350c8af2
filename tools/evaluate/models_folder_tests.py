"""zandek-evaluate --models: which models a folder of model files replaces,
and the files it refuses. Run by ctest as:
    models_folder_tests.py EVALUATE SHIPPED_MODELS_DIR WORK_DIR"""

import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

EVALUATE = None
SHIPPED = None
WORK_DIR = None
RATE = 44100
CHANGED = "model_24_44k_r4_d5.json"  # "RatioKnob" 4, "DecayKnob" 5
# The positions the jobs select: the changed model and its neighbour.
SETTINGS = {"changed": "RatioKnob=4 DecayKnob=5", "neighbour": "RatioKnob=4 DecayKnob=4"}
COMMON = "driveKnob=0.5 AGButton=0 LFButton=0 HFButton=0"


def read_model(name):
    with open(os.path.join(SHIPPED, name)) as f:
        return json.load(f)


def input_signal():
    """A second of tone bursts at two levels, so that the compressing models
    move."""
    t = np.arange(RATE) / RATE
    level = np.where((t % 0.25) < 0.1, 0.5, 0.02)
    return (level * np.sin(2 * np.pi * 440 * t)).astype("<f4")


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=WORK_DIR)
        self.addCleanup(shutil.rmtree, self.dir)
        self.input = os.path.join(self.dir, "in.f32")
        input_signal().tofile(self.input)

    def folder(self, files):
        """A folder holding files (name -> the JSON document or its text)."""
        path = tempfile.mkdtemp(dir=self.dir)
        for name, content in files.items():
            with open(os.path.join(path, name), "w") as f:
                f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def run_tool(self, *options):
        jobs = os.path.join(self.dir, "jobs.txt")
        with open(jobs, "w") as f:
            for name, settings in SETTINGS.items():
                if os.path.exists(self.output(name)):
                    os.remove(self.output(name))
                f.write("%s %s %d %s %s\n" % (self.input, self.output(name), RATE, COMMON, settings))
        return subprocess.run([EVALUATE, jobs, *options], capture_output=True, text=True,
                              timeout=60)

    def output(self, name):
        return os.path.join(self.dir, name + ".f32")

    def render(self, *options):
        result = self.run_tool(*options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return {name: np.fromfile(self.output(name), "<f4") for name in SETTINGS}


class FolderModels(Case):
    def test_only_the_models_with_a_file_in_the_folder_change(self):
        embedded = self.render()
        quieter = read_model(CHANGED)
        quieter["state_dict"]["lin.weight"] = [[0.5 * w for w in quieter["state_dict"]["lin.weight"][0]]]

        for label, document, changes in (("the shipped file", read_model(CHANGED), False),
                                         ("a file with other weights", quieter, True)):
            with self.subTest(label):
                out = self.render("--models", self.folder({CHANGED: document}))
                np.testing.assert_array_equal(out["neighbour"], embedded["neighbour"])
                if changes:
                    difference = np.sum((out["changed"] - embedded["changed"]) ** 2.0)
                    self.assertGreater(difference / np.sum(embedded["changed"] ** 2.0), 1e-3)
                else:
                    np.testing.assert_array_equal(out["changed"], embedded["changed"])


class RefusedFolders(Case):
    def test_a_file_that_cannot_replace_its_model_stops_the_run_and_is_named(self):
        shipped = read_model(CHANGED)
        text = json.dumps(shipped)

        def edited(edit):
            document = copy.deepcopy(shipped)
            edit(document)
            return document

        def short_row(d):
            d["state_dict"]["rec.weight_hh_l0"][3] = d["state_dict"]["rec.weight_hh_l0"][3][:-1]

        def three_inputs(d):
            d["model_data"]["input_size"] = 3
            d["state_dict"]["rec.weight_ih_l0"] = [row * 3 for row in d["state_dict"]["rec.weight_ih_l0"]]

        cases = (
            ("cut short", CHANGED, text[: len(text) // 2]),
            ("a row too short", CHANGED, edited(short_row)),
            ("no output bias", CHANGED, edited(lambda d: d["state_dict"].pop("lin.bias"))),
            ("input count 0", CHANGED, edited(lambda d: d["model_data"].update(input_size=0))),
            ("three inputs, which the plug-in never runs", CHANGED, edited(three_inputs)),
            ("a name that is no model's", "model_24_44k_r4_d6.json", shipped),
        )
        for label, name, content in cases:
            with self.subTest(label):
                folder = self.folder({name: content})
                result = self.run_tool("--models", folder)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(os.path.join(folder, name), result.stderr)
                self.assertFalse(os.path.exists(self.output("changed")), "rendered before the check")

    def test_a_folder_with_no_model_files_is_refused(self):
        for label, folder in (("missing", os.path.join(self.dir, "absent")),
                              ("without model files", self.folder({"notes.txt": "trial A"}))):
            with self.subTest(label):
                result = self.run_tool("--models", folder)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(folder, result.stderr)


if __name__ == "__main__":
    EVALUATE, SHIPPED, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(WORK_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
