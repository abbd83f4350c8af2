"""Checks of the training tools: run with
    /usr/bin/python3 -m unittest discover -s training/tests -v
"""

import contextlib
import io
import json
import math
import os
import shutil
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_tmp = tempfile.TemporaryDirectory()
os.environ.setdefault("ZANDEK_TRAIN_DIR", _tmp.name)

import ckernels  # noqa: E402
import export_reference  # noqa: E402
import material  # noqa: E402
import model as model_mod  # noqa: E402
import settings  # noqa: E402
import teacher  # noqa: E402


def sine(rate, seconds, level_db, freq=1000.0):
    t = np.arange(int(rate * seconds)) / rate
    return (10 ** (level_db / 20) * np.sin(2 * np.pi * freq * t)).astype(np.float32)


def rms_db(x):
    return 20 * np.log10(np.sqrt(np.mean(np.asarray(x, np.float64) ** 2)))


class Numbering(unittest.TestCase):
    def test_names_follow_the_bank_layout(self):
        cases = {0: "model_00_44k_r0", 1: "model_01_44k_r1_d0", 3: "model_03_44k_r1_d2",
                 24: "model_24_44k_r4_d5", 25: "model_25_48k_r0", 49: "model_49_48k_r4_d5",
                 60: "model_60_96k_r2_d3", 74: "model_74_96k_r4_d5"}
        for index, name in cases.items():
            self.assertEqual(settings.info(index).name, name)

    def test_every_setting_maps_back_to_its_offset(self):
        infos = settings.all_models()
        self.assertEqual(len({s.file_name for s in infos}), 75)
        for s in infos:
            self.assertEqual(s.index % 25, settings.offset(s.ratio, s.decay))
            self.assertEqual(s.rate, (44100, 48000, 96000)[s.index // 25])

    def test_the_shipped_files_are_exactly_the_numbered_models(self):
        shipped = {f for f in os.listdir(settings.models_dir()) if f.endswith(".json")}
        self.assertEqual(shipped, {s.file_name for s in settings.all_models()})

    def test_out_of_range_index_is_rejected(self):
        for bad in (-1, 75):
            with self.assertRaises(ValueError):
                settings.info(bad)


class Teacher(unittest.TestCase):
    def test_c_loop_matches_the_python_transcription(self):
        rng = np.random.default_rng(3)
        x = (rng.standard_normal(3000) * np.repeat([0.002, 0.5, 0.01], 1000)).astype(np.float32)
        for index, rate in ((0, 44100), (1, 44100), (24, 44100), (21, 96000), (44, 48000)):
            s = settings.info(index)
            with self.subTest(model=s.name, rate=rate):
                ref = teacher.reference_run(teacher.params(s, rate), x)
                np.testing.assert_allclose(teacher.run(s, x, rate), ref, rtol=1e-5, atol=1e-7)

    def test_state_carries_across_calls(self):
        s = settings.info(24)
        x = (np.random.default_rng(1).standard_normal(5000) * 0.3).astype(np.float32)
        state = teacher.initial_state()
        parts = [teacher.run(s, x[a:a + 1234], state=state) for a in range(0, 5000, 1234)]
        np.testing.assert_array_equal(np.concatenate(parts), teacher.run(s, x))

    def test_small_signal_gain_is_four_db_minus_the_trim(self):
        for s in settings.all_models():
            with self.subTest(model=s.name):
                x = sine(s.rate, 0.5, -70.0)
                y = teacher.run(s, x)
                self.assertAlmostEqual(rms_db(y[-s.rate // 10:]) - rms_db(x[-s.rate // 10:]),
                                       4.0 - s.trim_db, delta=0.05)

    def test_higher_ratio_compresses_harder_above_threshold(self):
        reductions = []
        for ratio in range(5):
            s = settings.info(settings.offset(ratio, 2))
            x = sine(44100, 1.0, -6.0)
            y = teacher.run(s, x)
            reductions.append(rms_db(y[-4410:]) - rms_db(x[-4410:]) - s.gain_db)
        self.assertGreater(reductions[0], -1.5, "ratio 0 only colours")
        self.assertTrue(all(a > b + 3 for a, b in zip(reductions, reductions[1:])), reductions)

    def test_gain_follows_peaks_not_power(self):
        # the report's square-wave figure relies on this: a square wave has
        # 3 dB more power than a sine of the same peak, but the same gain
        s = settings.info(settings.offset(4, 2))
        x = sine(44100, 1.0, -30.0)
        _, sine_gain = teacher.run(s, x, want_gain=True)
        _, square_gain = teacher.run(s, np.sign(x) * np.max(np.abs(x)), want_gain=True)
        self.assertLess(np.mean(sine_gain[-4410:]), -6.0)
        self.assertAlmostEqual(np.mean(square_gain[-4410:]), np.mean(sine_gain[-4410:]), delta=0.5)

    def recovery_s(self, s, burst_s):
        rate = 44100
        x = sine(rate, 0.5 + burst_s + 4.0, -60.0)
        a, b = int(0.5 * rate), int((0.5 + burst_s) * rate)
        x[a:b] *= 10 ** 2.5
        _, gr = teacher.run(s, x, want_gain=True)
        dip = gr[b]
        self.assertLess(dip, -3.0)
        return (np.nonzero(gr[b:] >= 0.1 * dip)[0][0]) / rate

    def test_release_slows_with_decay(self):
        times = [self.recovery_s(settings.info(settings.offset(3, d)), 1.0) for d in range(5)]
        self.assertTrue(all(b > 1.5 * a for a, b in zip(times, times[1:])), times)
        self.assertGreater(times[0], 0.02)
        self.assertLess(times[4], 3.0)

    def test_last_decay_is_program_dependent(self):
        s = settings.info(settings.offset(2, 5))
        short, long_ = self.recovery_s(s, 0.05), self.recovery_s(s, 2.0)
        self.assertGreater(long_, 3 * short)


class ModelFiles(unittest.TestCase):
    def trained_like(self, seed):
        import torch
        net = model_mod.Net()
        model_mod.initialise(net, 44100, 2.0, seed)
        g = torch.Generator().manual_seed(seed)
        with torch.no_grad():
            for p in net.parameters():
                p.add_(torch.randn(p.shape, generator=g) * 0.1)
        return net

    def test_written_file_parses_back_to_the_exact_weights(self):
        net = self.trained_like(5)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.json")
            model_mod.write_model_file(path, net)
            with open(path) as f:
                text = f.read()
            back = model_mod.read_model_file(path)
        self.assertEqual(text.count("\n"), 0)
        self.assertTrue(text.startswith('{"model_data":{"model":"SimpleRNN","input_size":1,'))
        self.assertLess(text.index('"model_data"'), text.index('"state_dict"'))
        doc = json.loads(text)
        shapes = {k: np.asarray(v).shape for k, v in doc["state_dict"].items()}
        self.assertEqual(shapes, {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40),
                                  "rec.bias_ih_l0": (160,), "rec.bias_hh_l0": (160,),
                                  "lin.weight": (1, 40), "lin.bias": (1,)})
        for k, v in net.state_dict().items():
            np.testing.assert_array_equal(back.state_dict()[k].numpy(), v.numpy(), err_msg=k)

    def test_non_finite_weights_are_refused(self):
        import torch
        net = self.trained_like(6)
        with torch.no_grad():
            net.lin.bias[0] = float("nan")
        with self.assertRaises(ValueError):
            model_mod.to_json_text(net.state_dict())

    def test_silence_trim_removes_the_offset_and_touches_nothing_else(self):
        import torch
        net = self.trained_like(8)
        with torch.no_grad():
            net.lin.bias += 0.01
        before = {k: v.clone() for k, v in net.state_dict().items()}
        rate = 8000
        removed = model_mod.trim_silence_offset(net, rate)
        self.assertGreater(abs(removed), 0.009)
        tail = model_mod.run_kernel(net, np.zeros((1, 2 * rate), np.float32))[0, int(0.05 * rate):]
        self.assertLess(abs(float(np.mean(tail))), 1e-6)
        for k, v in net.state_dict().items():
            if k != "lin.bias":
                torch.testing.assert_close(v, before[k], rtol=0, atol=0, msg=k)
        self.assertAlmostEqual(float(before["lin.bias"] - net.lin.bias), removed, places=6)

    def test_networks_that_amplify_rounding_are_recognised(self):
        # float32 alone moves this trained network by 1.9e-6, yet the
        # plug-in's runtime differed from PyTorch on it by 1.02e-5
        x = export_reference.reference_input()
        here = os.path.dirname(os.path.abspath(__file__))
        sensitive = model_mod.read_model_file(os.path.join(here, "data", "rounding_sensitive_model.json"))
        self.assertGreater(model_mod.precision_loss(sensitive, x), model_mod.PRECISION_LIMIT)
        shipped = os.path.join(settings.models_dir(), settings.info(51).file_name)
        self.assertLess(model_mod.precision_loss(model_mod.read_model_file(shipped), x), model_mod.PRECISION_LIMIT)

    def test_a_cell_on_the_edge_of_instability_is_steadied_by_its_own_feedback_alone(self):
        x = export_reference.reference_input()
        here = os.path.dirname(os.path.abspath(__file__))
        sensitive = model_mod.read_model_file(os.path.join(here, "data", "rounding_sensitive_model.json"))
        fixed = model_mod.steadied(sensitive, x)
        self.assertLessEqual(model_mod.precision_loss(fixed, x), model_mod.PRECISION_LIMIT)
        h = settings.HIDDEN
        unit = model_mod.rounding_sensitive_units(sensitive, x)[0][1]
        before, after = sensitive.state_dict(), fixed.state_dict()
        for key in before:
            changed = torch.nonzero(before[key] != after[key]).tolist()
            if key == "rec.weight_hh_l0":
                self.assertEqual(sorted(changed), [[gate * h + unit, unit] for gate in range(4)])
                ratio = after[key][[gate * h + unit for gate in range(4)], unit] / before[key][
                    [gate * h + unit for gate in range(4)], unit]
                self.assertLessEqual(float((ratio - 1).abs().max()), 0.1 + 1e-6)
            else:
                self.assertEqual(changed, [], key)

    def test_c_kernel_matches_pytorch(self):
        net = self.trained_like(7)
        x = (np.random.default_rng(2).standard_normal(6000) * np.geomspace(1e-4, 1, 6000)).astype(np.float32)
        np.testing.assert_allclose(ckernels.lstm_run(model_mod.kernel_weights(net), x),
                                   model_mod.run_torch(net, x), atol=1e-5)

    def test_stream_kernel_matches_pytorch_on_every_row(self):
        # eleven rows: one full block of lanes and a partial one
        net = self.trained_like(8)
        rng = np.random.default_rng(3)
        xs = (rng.standard_normal((11, 3000)) * np.geomspace(1e-4, 1, 11)[:, None]).astype(np.float32)
        xs[4, 1000:2000] = np.sign(np.sin(np.arange(1000) * 0.05))
        np.testing.assert_allclose(model_mod.run_kernel(net, xs), model_mod.run_batch(net, xs), atol=1e-5)

    def test_c_kernel_stays_bounded_when_every_unit_saturates(self):
        import torch
        net = self.trained_like(9)
        with torch.no_grad():
            for p in net.parameters():
                p.mul_(8.0)
        x = np.sign(np.sin(np.arange(6000) * 0.01)).astype(np.float32)
        w = model_mod.kernel_weights(net)
        y = ckernels.lstm_run(w, x)
        self.assertTrue(np.all(np.isfinite(y)))
        self.assertLessEqual(np.max(np.abs(y - x)), np.sum(np.abs(w["wlin"])) + abs(w["blin"]) + 1e-4)

    def test_chunk_trainer_matches_pytorch_autograd(self):
        import torch
        net = self.trained_like(11)
        rng = np.random.default_rng(0)
        b, t = 3, 60
        x = (rng.standard_normal((b, t)) * 0.3).astype(np.float32)
        h0 = (rng.standard_normal((b, 40)) * 0.1).astype(np.float32)
        c0 = (rng.standard_normal((b, 40)) * 0.1).astype(np.float32)
        dy = rng.standard_normal((b, t)).astype(np.float32)
        sd = {k: v.detach().numpy() for k, v in net.state_dict().items()}
        params = {"wih": np.ascontiguousarray(sd["rec.weight_ih_l0"][:, 0]),
                  "whh": np.ascontiguousarray(sd["rec.weight_hh_l0"]),
                  "bias": sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"],
                  "wlin": np.ascontiguousarray(sd["lin.weight"][0]), "blin": sd["lin.bias"].copy()}
        trainer = ckernels.ChunkTrainer(b, t)
        h, c = h0.copy(), c0.copy()
        y = trainer.forward(params, x, h, c)
        g = trainer.backward(dy)
        yt, (hn, cn) = net(torch.from_numpy(x).unsqueeze(-1),
                           (torch.from_numpy(h0)[None], torch.from_numpy(c0)[None]))
        (yt.squeeze(-1) * torch.from_numpy(dy)).sum().backward()
        np.testing.assert_allclose(y, yt.detach().squeeze(-1).numpy(), atol=1e-5)
        np.testing.assert_allclose(h, hn[0].detach().numpy(), atol=1e-5)
        np.testing.assert_allclose(c, cn[0].detach().numpy(), atol=1e-5)
        expected = {"wih": net.rec.weight_ih_l0.grad[:, 0], "whh": net.rec.weight_hh_l0.grad,
                    "bias": net.rec.bias_ih_l0.grad, "wlin": net.lin.weight.grad[0],
                    "blin": net.lin.bias.grad}
        for k, v in expected.items():
            np.testing.assert_allclose(g[k], v.numpy(), atol=2e-5, rtol=1e-4, err_msg=k)

    def test_chunked_batch_run_equals_one_stream(self):
        net = self.trained_like(8)
        xs = (np.random.default_rng(4).standard_normal((2, 3000)) * 0.2).astype(np.float32)
        whole = model_mod.run_batch(net, xs, chunk=100000)
        np.testing.assert_allclose(model_mod.run_batch(net, xs, chunk=700), whole, atol=1e-6)
        np.testing.assert_allclose(model_mod.run_torch(net, xs[1]), whole[1], atol=1e-6)

    def test_level_units_replace_the_least_used_ones_and_are_read_by_nothing_yet(self):
        import torch
        net = self.trained_like(12)
        with torch.no_grad():
            for u in (5, 17):  # nothing reads these two
                net.rec.weight_hh_l0[:, u] = 0.0
                net.lin.weight[0, u] = 0.0
        rng = np.random.default_rng(5)
        xs = (rng.standard_normal((2, 4000)) * np.geomspace(1e-3, 0.5, 4000)).astype(np.float32)
        units = model_mod.units_by_use(net, xs)[:3]
        self.assertEqual(sorted(units[:2]), [5, 17])
        before = model_mod.run_kernel(net, xs)
        # units 5 and 17 were unread: only the third unit's removal shows
        removed = model_mod.without_units(net, [units[2]])
        model_mod.replace_with_level_units(net, units, seed=3)
        np.testing.assert_allclose(model_mod.run_kernel(net, xs), model_mod.run_kernel(removed, xs), atol=1e-6)
        self.assertFalse(np.allclose(model_mod.run_kernel(net, xs), before, atol=1e-4))
        w = net.rec.weight_ih_l0.detach().numpy()[:, 0].reshape(4, 40)[:, units]
        self.assertTrue(np.all((np.abs(w) >= 20.0) & (np.abs(w) <= 1000.0)), w)
        self.assertTrue(np.all(net.rec.weight_hh_l0.detach().numpy().reshape(4, 40, 40)[:, units, :] == 0.0))

    def test_slow_units_charge_with_the_level_and_hold_it_through_a_quiet_passage(self):
        import torch
        rate, units = 44100, [3, 9, 21, 30]
        net = self.trained_like(13)
        removed = model_mod.without_units(net, units)
        model_mod.replace_with_slow_units(net, units, seed=7, rate=rate)
        xs = (np.random.default_rng(6).standard_normal((2, 4000)) * 0.1).astype(np.float32)
        np.testing.assert_allclose(model_mod.run_kernel(net, xs), model_mod.run_kernel(removed, xs), atol=1e-6)

        def cells(x, state=None):
            with torch.no_grad():
                _, state = net.rec(torch.from_numpy(x)[None, :, None], state)
            return state, state[1][0, 0, units].numpy().astype(np.float64)

        charged = []
        for level in (-40, -20, -6):
            state, c = cells(sine(rate, 0.5, level))
            charged.append(c)
        _, held = cells(np.zeros(rate, np.float32), state)
        self.assertTrue(np.all(charged[0] > 0) and np.all(np.diff(charged, axis=0) > 0), charged)
        # a second of silence: what is left follows the unit's memory alone
        lo, hi = model_mod.SLOW_MEMORY_S
        kept = held / charged[-1]
        self.assertTrue(np.all((kept > math.exp(-1.0 / lo)) & (kept < math.exp(-1.0 / hi))), kept)

    def test_a_unit_that_holds_another_back_is_not_replaced(self):
        # a shipped network whose unit 27 keeps unit 22 away from the edge of
        # instability: without 27, rounding moves the output 70 times more
        here = os.path.dirname(os.path.abspath(__file__))
        net = model_mod.read_model_file(os.path.join(here, "data", "damping_unit_model.json"))
        x = export_reference.reference_input()
        limit = model_mod.PRECISION_LIMIT
        self.assertLessEqual(model_mod.precision_loss(net, x), limit)
        self.assertGreater(model_mod.precision_loss(model_mod.without_units(net, [27]), x), limit)
        units = model_mod.removable_units(net, [27, 4, 15, 6], 3, x)
        self.assertEqual(units, [4, 15, 6])
        self.assertLessEqual(model_mod.precision_loss(model_mod.without_units(net, units), x), limit)
        self.assertEqual(model_mod.removable_units(net, [27, 4], 2, x), [4])

    def test_chrono_units_get_long_memories(self):
        net = model_mod.Net()
        model_mod.initialise(net, 44100, 2.0, seed=1)
        b = net.rec.bias_ih_l0.detach().numpy() + net.rec.bias_hh_l0.detach().numpy()
        forget, inp = b[40:80], b[:40]
        chrono = forget != 2.0
        self.assertEqual(int(chrono.sum()), 20)
        t = np.exp(forget[chrono]) + 1
        self.assertTrue(np.all((t >= 63) & (t <= 88200 * 1.01)), t)
        np.testing.assert_allclose(inp[chrono], -forget[chrono])

    def test_initialisation_depends_on_the_seed_alone(self):
        def fresh(seed):
            torch.seed()  # whatever the layers drew when they were built
            net = model_mod.Net()
            model_mod.initialise(net, 48000, 2.0, seed=seed, level_units=4)
            return net.state_dict()
        a, b, c = fresh(4), fresh(4), fresh(5)
        for k in a:
            self.assertTrue(torch.equal(a[k], b[k]), k)
        self.assertFalse(torch.equal(a["rec.weight_hh_l0"], c["rec.weight_hh_l0"]))


class Pipeline(unittest.TestCase):
    def test_plan_trains_bases_first_and_fine_tunes_neighbours(self):
        import pipeline
        runs = pipeline.runs_for("full", pipeline.PLANS["full"], "/w")
        self.assertEqual([r["model"] for r in runs], list(range(75)))
        scratch = [r["name"] for r in runs if not r["depends_on"]]
        self.assertEqual(scratch, ["model_00_44k_r0", "model_03_44k_r1_d2", "model_09_44k_r2_d2",
                                   "model_15_44k_r3_d2", "model_21_44k_r4_d2"])
        by_model = {r["model"]: r for r in runs}
        for r in runs:
            s = settings.info(r["model"])
            if not r["depends_on"]:
                continue
            (dep_name,) = r["depends_on"]
            dep = next(d for d in runs if d["name"] == dep_name)
            ds = settings.info(dep["model"])
            with self.subTest(run=r["name"]):
                self.assertEqual(ds.ratio, s.ratio)
                if s.group == "44k":
                    self.assertEqual(ds.group, "44k")
                else:
                    self.assertEqual((ds.group, ds.decay), ({"48k": "44k", "96k": "48k"}[s.group], s.decay))
                self.assertIn(os.path.join("/w", "full", dep_name, "best.pt"), r["args"])
        self.assertEqual(by_model[60]["depends_on"], ["model_35_48k_r2_d3"])

    def test_chain_plan_starts_each_model_from_its_file_or_a_lighter_or_lower_rate_neighbour(self):
        import pipeline
        runs = pipeline.runs_for("chain", pipeline.PLANS["chain"], "/w")
        self.assertEqual([r["model"] for r in runs], list(range(75)))
        names = {r["name"] for r in runs}
        cases = {  # model: (ratio step down, rate group down)
            0: (None, None), 3: (None, None), 9: ("model_03_44k_r1_d2", None),
            24: ("model_18_44k_r3_d5", None), 25: (None, "model_00_44k_r0"),
            46: ("model_40_48k_r3_d2", "model_21_44k_r4_d2"),
            57: ("model_51_96k_r1_d0", "model_32_48k_r2_d0"),
        }
        by_model = {r["model"]: r for r in runs}
        for model, expected in cases.items():
            r = by_model[model]
            deps = [d for d in expected if d]
            with self.subTest(model=model):
                self.assertEqual(r["depends_on"], deps)
                self.assertTrue(set(deps) <= names)
                init = r["args"][r["args"].index("--init") + 1:]
                self.assertEqual(init[0], os.path.join(settings.models_dir(), settings.info(model).file_name))
                self.assertEqual(init[1:], [os.path.join("/w", "chain", d, "best.pt") for d in deps])
        # dependencies only point at lighter settings or lower rates, so the
        # round can always be scheduled
        order = {r["name"]: (r["model"] // 25, settings.info(r["model"]).ratio) for r in runs}
        for r in runs:
            for d in r["depends_on"]:
                self.assertLess(sum(order[d]), sum(order[r["name"]]))

    def test_levels_and_siblings_plans_also_start_from_other_settings_files(self):
        import pipeline

        def starts(plan, model):
            run = {r["model"]: r for r in pipeline.runs_for(plan, pipeline.PLANS[plan], "/w")}[model]
            self.assertFalse(run["depends_on"], "the files are all there before the round")
            args = run["args"]
            init = args[args.index("--init") + 1:]
            init = init[:next((i for i, a in enumerate(init) if a.startswith("--")), len(init))]
            return [int(os.path.basename(p).split("_")[1]) for p in init]

        for plan, model, expected in [
                ("levels", 25, [25]),                # 48 kHz "RatioKnob" 0: only its own file
                ("levels", 26, [26, 27, 32]),        # ratio 1 decay 0: no decay or ratio below
                ("levels", 11, [11, 10, 12, 5, 17]),
                ("levels", 74, [74, 73, 68]),        # 96 kHz ratio 4 decay 5
                ("siblings", 6, [6, 31, 56]),        # the same setting at 48 and 96 kHz
                ("siblings", 31, [31, 6, 56]),
                ("siblings", 50, [50, 0, 25]),
                ("sibling-start", 67, [17, 42]),     # never from its own file
                ("decay-start", 13, [14]),           # 44.1 kHz ratio 3 decay 0
                ("decay-start", 47, [46, 48])]:      # nor from another ratio
            with self.subTest(plan=plan, model=model):
                self.assertEqual(starts(plan, model), expected)

        # carried on from another round: that round's network alone, its
        # best or a named snapshot
        for extra, checkpoint in [({}, "best.pt"),
                                  ({"start_checkpoint": "snapshots/step_9.pt"}, "snapshots/step_9.pt")]:
            plan = dict(pipeline.PLANS["decay-start"], start_from="dstart2", **extra)
            args = pipeline.runs_for("x", plan, "/w")[46]["args"]
            with self.subTest(checkpoint=checkpoint):
                self.assertEqual(args[args.index("--init") + 1:args.index("--init") + 3],
                                 [os.path.join("/w", "dstart2", settings.info(46).name, checkpoint),
                                  "--rising-scenes"])

    def test_a_round_refuses_a_start_it_cannot_find(self):
        import pipeline
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "early", settings.info(46).name))
            open(os.path.join(root, "early", settings.info(46).name, "best.pt"), "w").close()
            for argv in [["--plan", "steady", "--start-from", "missing"],
                         ["--plan", "steady", "--start-from", "early", "--start-checkpoint", "snapshots/step_9.pt"],
                         ["--plan", "steady", "--start-checkpoint", "best.pt"],
                         ["--plan", "full", "--start-from", "early"]]:
                with self.subTest(argv=argv), mock.patch.dict(os.environ, {"ZANDEK_TRAIN_DIR": root}), \
                        contextlib.redirect_stderr(io.StringIO()):
                    with self.assertRaises(SystemExit) as stop:
                        pipeline.main(argv + ["--tag", "late", "--only", "46", "--no-export"])
                    self.assertEqual(stop.exception.code, 2)
                    self.assertFalse(os.path.exists(os.path.join(root, "pipeline_late.pid")))

    def test_a_finished_round_reports_only_the_models_it_exported(self):
        import pipeline
        with tempfile.TemporaryDirectory() as root:
            for model in (46, 47):
                d = os.path.join(root, "late", settings.info(model).name)
                os.makedirs(d)
                with open(os.path.join(d, "status.json"), "w") as f:
                    json.dump({"state": "done"}, f)
            for shipped, expected in [(set(), "exported models: none"), ({47}, "exported models: 47")]:
                out = io.StringIO()
                with self.subTest(shipped=shipped), mock.patch.dict(os.environ, {"ZANDEK_TRAIN_DIR": root}), \
                        mock.patch.object(pipeline.GoalCheck, "prepare"), \
                        mock.patch.object(pipeline, "ship_if_better", lambda run, *_: run["model"] in shipped), \
                        contextlib.redirect_stdout(out):
                    self.assertEqual(pipeline.main(["--plan", "steady", "--tag", "late", "--only", "46", "47"]), 0)
                    self.assertIn(expected + "\n", out.getvalue())
                    self.assertIn("finished: 2 of 2 runs", out.getvalue())

    def test_rounds_of_the_same_plan_do_not_repeat_each_other(self):
        import pipeline

        def seed(tag, model=19):
            args = pipeline.runs_for(tag, pipeline.PLANS["levels"], "/w")[model]["args"]
            return args[args.index("--seed") + 1]

        self.assertNotEqual(seed("levels4"), seed("levels5"))
        self.assertEqual(seed("levels4"), seed("levels4", model=3))

    def test_a_run_replaces_a_shipped_file_only_when_it_scores_better(self):
        import pipeline
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as models:
            old = settings.models_dir
            held_out_score = pipeline.held_out_score
            settings.models_dir = lambda: models
            try:
                runs = {plan: pipeline.runs_for(plan, pipeline.PLANS[plan], root)[5]
                        for plan in ("quick", "full", "refine")}
                name = settings.info(5).name

                def save(path, recurrent_scale):
                    net = model_mod.Net()
                    model_mod.initialise(net, 44100, 2.0, seed=3)
                    with torch.no_grad():
                        # recurrent weights this large make the cells chaotic
                        net.rec.weight_hh_l0.mul_(recurrent_scale)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    torch.save(net.state_dict(), path)

                def finished(plan, score, recurrent_scale=1.0, snapshots=(), init_scores=None, best_step=100,
                             init=None):
                    """snapshots: (step, score, recurrent_scale[, esr]) of the
                    validations other than the best one (step best_step), the
                    ESR the score unless given; init_scores: the scores the run
                    measured for its starting files; init: the one it started
                    from"""
                    d = runs[plan]["dir"]
                    shutil.rmtree(d, ignore_errors=True)
                    save(os.path.join(d, "best.pt"), recurrent_scale)
                    with open(os.path.join(d, "status.json"), "w") as f:
                        status = {"state": "done", "best_val": {"score": score, "step": best_step}}
                        if init_scores:
                            status["init_scores"] = init_scores
                        if init:
                            status["init"] = init
                        json.dump(status, f)
                    with open(os.path.join(d, "history.jsonl"), "w") as f:
                        for step, snap_score, scale, *esr in snapshots:
                            snap = os.path.join("snapshots", "step_%d.pt" % step)
                            save(os.path.join(d, snap), scale)
                            f.write(json.dumps({"step": step, "score": snap_score, "snapshot": snap,
                                                "val_esr": (esr or [snap_score])[0], "val_env_db": 0.0,
                                                "val_dc": 0.0}) + "\n")

                def shipped_from(plan, score):
                    with open(os.path.join(root, "shipped.json"), "w") as f:
                        json.dump({name: {"run": runs[plan]["dir"], "plan": plan,
                                          "best_val": {"score": score}}}, f)

                def chosen(plan, goals=None, errors=None):
                    c = pipeline.choose_export(runs[plan], plan, root, goals, errors)
                    return c and os.path.relpath(c[0], runs[plan]["dir"])

                finished("quick", 0.9)
                self.assertEqual(chosen("quick"), "best.pt", "no file yet")
                open(os.path.join(models, settings.info(5).file_name), "w").close()
                self.assertEqual(chosen("quick"), "best.pt", "placeholder file")
                shipped_from("quick", 0.9)
                self.assertIsNone(chosen("quick"), "already shipped")
                finished("full", 0.3)
                self.assertEqual(chosen("full"), "best.pt")
                shipped_from("full", 0.3)
                self.assertIsNone(chosen("quick"))
                finished("refine", 0.35)
                self.assertIsNone(chosen("refine"))
                finished("refine", 0.2995)
                self.assertIsNone(chosen("refine"), "better by less than the validation tells apart")
                finished("refine", 0.25, recurrent_scale=8.0)
                self.assertIsNone(chosen("refine"), "better, but no float32 runtime could reproduce it")
                finished("refine", 0.25, recurrent_scale=8.0, snapshots=[(50, 0.28, 1.0), (150, 0.27, 8.0)])
                self.assertEqual(chosen("refine"), "snapshots/step_50.pt",
                                 "the best snapshot that float32 reproduces")
                finished("refine", 0.25, snapshots=[(50, 0.31, 1.0)])
                self.assertEqual(chosen("refine"), "best.pt")

                # a run that no step improved holds the file it started from:
                # its own file may go back (a better score than recorded),
                # another model's file never ships unchanged
                for init, snapshots, expected in [
                        (settings.info(5).file_name, [], "best.pt"),
                        (settings.info(30).file_name, [], None),
                        (settings.info(30).file_name, [(50, 0.28, 1.0)], "snapshots/step_50.pt")]:
                    with self.subTest(started_from=init, snapshots=snapshots):
                        finished("refine", 0.25, best_step=0, init=os.path.join(models, init), snapshots=snapshots)
                        self.assertEqual(chosen("refine"), expected)

                # a network that rounding moves too far stands in as its steadied
                # copy, judged by the copy's own held-out score
                here = os.path.dirname(os.path.abspath(__file__))
                sensitive = model_mod.read_model_file(os.path.join(here, "data", "rounding_sensitive_model.json"))
                for copy_score, expected in [(0.26, "steadied/best.pt"), (0.31, None)]:
                    with self.subTest(steadied_score=copy_score):
                        finished("refine", 0.25)
                        torch.save(sensitive.state_dict(), os.path.join(runs["refine"]["dir"], "best.pt"))
                        pipeline.held_out_score = lambda net, index: {"score": copy_score}
                        self.assertEqual(chosen("refine"), expected)
                        if expected:
                            steady = model_mod.Net()
                            steady.load_state_dict(torch.load(os.path.join(runs["refine"]["dir"], expected)))
                            self.assertLessEqual(model_mod.precision_loss(steady, export_reference.reference_input()),
                                                 model_mod.PRECISION_LIMIT)
                pipeline.held_out_score = held_out_score

                # with goals: never lose one the shipped file meets; gaining one
                # outweighs the score, even where only a snapshot scoring worse
                # than the file gains it; a snapshot can keep what the best score
                # lost
                shipped = {"esr", "release"}
                for run_meets, score, snapshots, expected in [
                        ({"esr", "release"}, 0.25, [], "best.pt"),
                        ({"esr", "release"}, 0.2995, [], None),
                        ({"esr", "static", "release"}, 0.2995, [], "best.pt"),
                        ({"esr", "static"}, 0.25, [], None),
                        ({"esr"}, 0.25, [(50, 0.28, {"esr", "release"}), (60, 0.27, {"release"})],
                         "snapshots/step_50.pt"),
                        ({"esr"}, 0.25, [(50, 0.28, {"esr", "release"}), (60, 0.29, {"esr", "static", "release"})],
                         "snapshots/step_60.pt"),
                        ({"esr"}, 0.25, [(50, 0.32, {"esr", "release"})], None),
                        ({"esr"}, 0.25, [(50, 0.26, {"esr"}), (60, 0.27, {"esr"}), (70, 0.28, {"esr"}),
                                         (80, 0.29, {"esr", "release"})], "snapshots/step_80.pt"),
                        ({"esr"}, 0.25, [(50, 0.32, {"esr", "static", "release"}, 0.005)],
                         "snapshots/step_50.pt"),
                        ({"release"}, 0.35, [], None),
                        ({"esr", "static", "release"}, 0.35, [], "best.pt")]:
                    with self.subTest(run=run_meets, score=score, snapshots=snapshots):
                        finished("refine", score, snapshots=[(step, sc, 1.0, *esr) for step, sc, _, *esr in snapshots])
                        d = runs["refine"]["dir"]
                        goals = {None: frozenset(shipped), os.path.join(d, "best.pt"): frozenset(run_meets)}
                        for step, _, meets, *_ in snapshots:
                            goals[os.path.join(d, "snapshots", "step_%d.pt" % step)] = frozenset(meets)
                        self.assertEqual(chosen("refine", goals.__getitem__), expected)

                # a snapshot that scores worse and misses the ESR goal is only
                # looked at close to the file's own ESR
                d = runs["refine"]["dir"]
                with open(os.path.join(root, "shipped.json"), "w") as f:
                    json.dump({name: {"run": runs["full"]["dir"], "plan": "full",
                                      "best_val": {"score": 0.3, "esr": 0.02}}}, f)
                for snap_esr, expected in [(0.022, "snapshots/step_50.pt"), (0.024, None)]:
                    with self.subTest(snapshot_esr=snap_esr):
                        finished("refine", 0.35, snapshots=[(50, 0.32, 1.0, snap_esr)])
                        goals = {None: frozenset({"release"}), os.path.join(d, "best.pt"): frozenset({"release"}),
                                 os.path.join(d, "snapshots", "step_50.pt"): frozenset({"static", "release"})}
                        self.assertEqual(chosen("refine", goals.__getitem__), expected)
                shipped_from("full", 0.3)

                # a better score must not cost the square-wave behaviour, the
                # ESR, the static curve or the release where no goal guards
                # them, nor the dip after a burst; a goal gained outweighs all
                # but the dip and, within a wider slack, the square wave
                d = runs["refine"]["dir"]
                no_release = {"esr", "static"}
                no_esr = {"static", "release"}
                for shipped_meets, run_meets, run_square, run_static, run_dip, run_release, *run_esr, expected in [
                        (no_esr, no_esr, 4.0, 0.5, 1.0, 0.1, 0.0121, "best.pt"),
                        (no_esr, no_esr, 4.0, 0.5, 1.0, 0.1, 0.0124, None),
                        (shipped, {"esr", "release"}, 4.0, 1.5, 1.0, 0.1, 0.0099, "best.pt"),
                        (no_esr, {"esr", "static", "release"}, 4.0, 0.5, 1.0, 0.1, 0.0095, "best.pt"),
                        (shipped, {"esr", "release"}, 5.5, 1.5, 1.0, 0.1, None),
                        (shipped, {"esr", "release"}, 4.5, 1.5, 1.0, 0.1, "best.pt"),
                        (shipped, {"esr", "static", "release"}, 6.5, 0.5, 1.0, 0.1, "best.pt"),
                        (shipped, {"esr", "static", "release"}, 7.5, 0.5, 1.0, 0.1, None),
                        (shipped, {"esr", "release"}, 4.0, 1.9, 1.0, 0.1, None),
                        (shipped, {"esr", "release"}, 4.0, 1.7, 1.0, 0.1, "best.pt"),
                        (shipped, {"esr", "static", "release"}, 4.0, 0.8, 1.0, 0.1, "best.pt"),
                        ({"esr", "static", "release"}, {"esr", "static", "release"}, 4.0, 0.95, 1.0, 0.1, "best.pt"),
                        (shipped, {"esr", "release"}, 4.0, 1.5, 4.5, 0.1, None),
                        (shipped, {"esr", "release"}, 4.0, 1.5, 3.5, 0.1, "best.pt"),
                        (shipped, {"esr", "static", "release"}, 4.0, 0.8, 12.0, 0.1, None),
                        (shipped, {"esr", "static", "release"}, 4.0, 0.8, 3.5, 0.1, "best.pt"),
                        (shipped, {"esr", "release"}, 4.0, 1.5, 1.0, 0.19, "best.pt"),
                        (no_release, no_release, 4.0, 0.5, 1.0, 0.34, "best.pt"),
                        (no_release, no_release, 4.0, 0.5, 1.0, 0.4, None),
                        (no_release, no_release, 4.0, 0.5, 1.0, float("inf"), None),
                        ({"static"}, no_release, 4.0, 0.5, 1.0, 0.6, "best.pt")]:
                    with self.subTest(shipped=shipped_meets, run=run_meets, square=run_square, static=run_static,
                                      dip=run_dip, release=run_release, esr=run_esr):
                        finished("refine", 0.25)
                        goals = {None: frozenset(shipped_meets), os.path.join(d, "best.pt"): frozenset(run_meets)}
                        shipped_static = 0.4 if "static" in shipped_meets else 1.5
                        shipped_release = 0.1 if "release" in shipped_meets else 0.3
                        shipped_esr = 0.008 if "esr" in shipped_meets else 0.012
                        errors = {None: {"square_err_db": 4.0, "static_err_db": shipped_static, "dip_off_db": 1.0,
                                         "release_rel_err": shipped_release, "esr": shipped_esr},
                                  os.path.join(d, "best.pt"): {"square_err_db": run_square, "static_err_db": run_static,
                                                               "dip_off_db": run_dip, "release_rel_err": run_release,
                                                               "esr": (run_esr or [shipped_esr])[0]}}
                        self.assertEqual(chosen("refine", goals.__getitem__, errors.__getitem__), expected)

                # the run a file came from can still hold a snapshot that meets
                # more goals
                finished("refine", 0.25, snapshots=[(50, 0.28, 1.0, 0.005)])
                shipped_from("refine", 0.25)
                d = runs["refine"]["dir"]
                goals = {None: frozenset({"esr"}), os.path.join(d, "best.pt"): frozenset({"esr"}),
                         os.path.join(d, "snapshots", "step_50.pt"): frozenset({"esr", "static"})}
                self.assertEqual(chosen("refine", goals.__getitem__), "snapshots/step_50.pt")

                # a rescan goes through the runs of every round one after the
                # other; each judges the file the one before may have shipped
                shutil.rmtree(runs["quick"]["dir"])
                finished("full", 0.2)
                check = pipeline.GoalCheck(root)
                same = {"square_err_db": 4.0, "static_err_db": 1.5, "dip_off_db": 1.0, "release_rel_err": 0.1,
                        "esr": 0.02}
                check.cache = {(5, None): (frozenset({"esr"}), same),
                               (5, os.path.join(d, "best.pt")): (frozenset({"esr"}), same),
                               (5, os.path.join(d, "snapshots", "step_50.pt")): (frozenset({"esr", "static"}), same),
                               (5, os.path.join(runs["full"]["dir"], "best.pt")): (frozenset({"esr"}), same)}
                shipped_from("quick", 0.3)
                found = pipeline.finished_runs(root, [5])
                self.assertEqual([r["dir"] for r in found], [runs[p]["dir"] for p in ("full", "refine")])
                self.assertEqual([pipeline.ship_if_better(r, pipeline.plan_of(r, root), root, check) for r in found],
                                 [True, True], "full scores better; refine's snapshot gains a goal")
                self.assertEqual([pipeline.ship_if_better(r, "polish", root, check) for r in found],
                                 [False, False], "full would lose the goal refine's snapshot gained")
                shipped_from("full", 0.3)

                # a new work folder: no record of where the file came from, but
                # the run scored the file it started from
                os.remove(os.path.join(root, "shipped.json"))
                own = {os.path.join(models, settings.info(5).file_name): 0.3}
                for score, goals, expected in [
                        (0.35, None, None),
                        (0.25, None, "best.pt"),
                        (0.25, {None: frozenset({"esr", "release"}), "best": frozenset({"esr"})}, None),
                        (0.25, {None: frozenset({"esr"}), "best": frozenset({"esr", "release"})}, "best.pt")]:
                    with self.subTest(unrecorded_file=score, goals=goals):
                        finished("refine", score, init_scores=own)
                        if goals is not None:
                            goals = {os.path.join(runs["refine"]["dir"], "best.pt") if k == "best" else k: v
                                     for k, v in goals.items()}.__getitem__
                        self.assertEqual(chosen("refine", goals), expected)
                shipped_from("full", 0.3)

                finished("refine", 0.25, snapshots=[(50, 0.28, 1.0)])
                choice = pipeline.choose_export(runs["refine"], "refine", root)
                pipeline.export(runs["refine"], root, "refine", choice)
                with open(os.path.join(root, "shipped.json")) as f:
                    entry = json.load(f)[name]
                self.assertEqual((entry["run"], entry["checkpoint"], entry["best_val"]["score"]),
                                 (runs["refine"]["dir"], "best.pt", 0.25))
                self.assertNotIn("start", entry, "started from the shipped files")
                written = model_mod.read_model_file(os.path.join(models, settings.info(5).file_name)).state_dict()
                kept = torch.load(os.path.join(runs["refine"]["dir"], "best.pt"))
                for key in kept:
                    self.assertTrue(torch.equal(written[key].float(), kept[key].float()), key)

                # a run that no step improved, on a file that scores better
                # here than its record: the record takes the score, the file
                # and its origin stay
                file_path = os.path.join(models, settings.info(5).file_name)
                with open(file_path, "rb") as f:
                    before = f.read()
                shipped_from("full", 0.3)
                # best.pt stands for the file as the run loaded it; a network
                # of its own here shows whether the export wrote it
                finished("refine", 0.2, recurrent_scale=0.5, best_step=0, init=file_path,
                         init_scores={file_path: 0.2})
                choice = pipeline.choose_export(runs["refine"], "refine", root)
                self.assertEqual(os.path.relpath(choice[0], runs["refine"]["dir"]), "best.pt")
                pipeline.export(runs["refine"], root, "refine", choice)
                with open(os.path.join(root, "shipped.json")) as f:
                    entry = json.load(f)[name]
                self.assertEqual((entry["run"], entry["plan"], entry["best_val"]["score"]),
                                 (runs["full"]["dir"], "full", 0.2))
                with open(file_path, "rb") as f:
                    self.assertEqual(f.read(), before)

                # a run that replaced units before its first step scored the
                # network it made: that one ships as any other
                shipped_from("full", 0.3)
                finished("refine", 0.2, recurrent_scale=0.5, best_step=0, init=file_path,
                         init_scores={file_path: 0.3})
                pipeline.export(runs["refine"], root, "refine", pipeline.choose_export(runs["refine"], "refine", root))
                with open(os.path.join(root, "shipped.json")) as f:
                    self.assertEqual(json.load(f)[name]["run"], runs["refine"]["dir"])
                with open(file_path, "rb") as f:
                    self.assertNotEqual(f.read(), before)

                # a run carried on from another round's network: the record
                # names that network, which no plan and seed rebuild alone
                start = os.path.join(runs["full"]["dir"], "best.pt")
                finished("refine", 0.1, init=start)
                pipeline.export(runs["refine"], root, "refine", pipeline.choose_export(runs["refine"], "refine", root))
                with open(os.path.join(root, "shipped.json")) as f:
                    self.assertEqual(json.load(f)[name]["start"], os.path.relpath(start, root))
            finally:
                settings.models_dir = old
                pipeline.held_out_score = held_out_score

    def test_goals_met_reads_the_evaluation(self):
        import evaluate
        r = {"esr": 0.008, "static_err_db": 1.5, "release_rel_err": 0.1, "stress_finite": True}
        self.assertEqual(evaluate.goals_met(r), {"esr", "release"})
        self.assertFalse(evaluate.meets_every_goal(r))
        r.update(static_err_db=0.9, release_rel_err=None)
        self.assertTrue(evaluate.meets_every_goal(r), "no measurable release")
        r["stress_finite"] = False
        self.assertFalse(evaluate.meets_every_goal(r))

    def test_release_time_recovers_from_the_trough_after_the_swell(self):
        import evaluate
        fs, end, frames = 0.005, 200, 1000

        def curve(swell, trough_db, tau_s):
            """Gain 0 dB up to a burst that ends at frame end, +3 dB for swell
            frames after it, then a dip of trough_db recovering with tau_s."""
            g = np.zeros(frames)
            k = np.arange(frames - end - 1)
            g[end + 1:] = np.where(k < swell, 3.0, trough_db * np.exp(-(k - swell) * fs / tau_s))
            return g

        for swell, trough_db, tau_s in [(2, -20.0, 0.2), (18, -20.0, 0.2), (50, -12.0, 1.0)]:
            with self.subTest(swell_ms=swell * 5):
                got, dip = evaluate.release_time(curve(swell, trough_db, tau_s), end, fs)
                self.assertAlmostEqual(dip, trough_db, places=6)
                # the recovery to 10 % of the dip, counted from the burst's end
                self.assertAlmostEqual(got, swell * fs + tau_s * math.log(10), delta=fs)
        self.assertEqual(evaluate.release_time(curve(2, -0.3, 0.2), end, fs)[0], 0.0, "no gain reduction")
        sinking = np.zeros(frames)
        sinking[end + 1:] = -np.linspace(10, 20, frames - end - 1)
        self.assertEqual(evaluate.release_time(sinking, end, fs)[0], float("inf"))

    def test_provenance_survives_a_lost_work_folder(self):
        import evaluate
        earlier = {"a": {"plan": "refine", "run": "r/a", "sha256": "1"},
                   "b": {"plan": "levels", "run": "l/b", "sha256": "2"},
                   "c": {"plan": "levels", "run": "l/c", "sha256": "3"}}
        shipped = {"c": {"plan": "chain", "run": "/w/chain1/c", "exported": "t", "best_val": {"score": 1.0}},
                   "e": {"plan": "polish", "run": "/w/polish2/e", "start": "onset1/e/best.pt"}}
        got = evaluate.provenance(earlier, shipped, {"a": "1", "b": "9", "c": "7", "d": "4", "e": "5"}, "/w")
        self.assertEqual(got["a"], earlier["a"], "an unchanged file keeps its record")
        self.assertNotIn("b", got, "a file changed by no recorded run has no known origin")
        self.assertEqual((got["c"]["plan"], got["c"]["run"], got["c"]["sha256"]), ("chain", "chain1/c", "7"))
        self.assertNotIn("d", got)
        self.assertNotIn("start", got["c"])
        self.assertEqual(got["e"]["start"], "onset1/e/best.pt", "a run carried on from another round's")

    def test_a_partial_evaluation_keeps_only_results_of_unchanged_files(self):
        import evaluate
        results = [{"model": 0, "name": "a", "release_rel_err": float("inf"), "esr": 0.01},
                   {"model": 1, "name": "b", "esr": 0.02},
                   {"model": 2, "name": "c", "esr": 0.03}]
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(evaluate.unchanged_results(out, {"a": "1"}), {}, "no report yet")
            with open(os.path.join(out, "results.json"), "w") as f:
                json.dump([evaluate.stored(r) for r in results], f)
            with open(os.path.join(out, "provenance.json"), "w") as f:
                json.dump({"a": {"sha256": "1"}, "b": {"sha256": "2"}}, f)
            kept = evaluate.unchanged_results(out, {"a": "1", "b": "5", "c": "3"})
        self.assertEqual(list(kept), [0], "b's file changed; c's was never recorded")
        self.assertEqual(kept[0]["release_rel_err"], float("inf"))

    def test_stored_results_keep_a_release_that_never_recovers(self):
        import evaluate
        r = {"release_rel_err": float("inf"), "release_model_s": None, "esr": 0.0123456,
             "static_model_db": [-1.23456, float("nan")]}
        back = json.loads(json.dumps(evaluate.stored(r)))
        self.assertEqual(float(back["release_rel_err"]), float("inf"))
        self.assertIsNone(back["release_model_s"])
        self.assertEqual(back["esr"], 0.01235)
        self.assertEqual(back["static_model_db"][0], -1.235)
        self.assertTrue(math.isnan(float(back["static_model_db"][1])))


class ReferenceOutputs(unittest.TestCase):
    def test_round_trip_and_truncation(self):
        x = export_reference.reference_input(512)
        outs = np.stack([x * 2, x * 3]).astype(np.float32)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ref.bin")
            export_reference.write(path, x, outs)
            x2, o2 = export_reference.read(path)
            np.testing.assert_array_equal(x2, x)
            np.testing.assert_array_equal(o2, outs)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:-4])
            with self.assertRaises(ValueError):
                export_reference.read(path)

    def test_committed_reference_matches_the_shipped_files(self):
        path = os.path.join(settings.repo_dir(), "tests", "data", "shipped_model_outputs.bin")
        files = [os.path.join(settings.models_dir(), s.file_name) for s in settings.all_models()]
        if not os.path.exists(path) or not all(os.path.exists(f) for f in files):
            self.skipTest("no shipped set")
        x, outs = export_reference.read(path)
        np.testing.assert_array_equal(x, export_reference.reference_input())
        self.assertEqual(outs.shape, (75, export_reference.SAMPLES))
        # A stale reference file would send the C++ runtime check hunting for a
        # fault it does not have; it differs by far more than the 1e-5 that check
        # allows. PyTorch itself moves by up to about 1e-6 on a sensitive model
        # when another processor picks other BLAS kernels, so the bound is the
        # runtime check's own.
        for i in (0, 37, 74):
            with self.subTest(model=i):
                np.testing.assert_allclose(export_reference.compute([files[i]], x)[0], outs[i], atol=1e-5)

    def test_input_spans_quiet_to_full_scale(self):
        x = export_reference.reference_input()
        self.assertLess(np.max(np.abs(x[:200])), 0.002)
        self.assertGreater(np.max(np.abs(x)), 0.85)
        self.assertTrue(np.all(np.isfinite(x)))


class Material(unittest.TestCase):
    def test_sequences_are_reproducible_and_splits_differ(self):
        a = material.sequence("train", 3, 44100)
        np.testing.assert_array_equal(a, material.sequence("train", 3, 44100))
        self.assertFalse(np.array_equal(a, material.sequence("heldout", 3, 44100)))
        self.assertEqual(len(a), int(material.SEQ_SECONDS * 44100))

    def test_release_scenes_hold_a_quiet_bed_after_the_burst(self):
        rate = 48000
        for i in (0, 2, 4, 6):
            with self.subTest(sequence=i):
                x = material.sequence("train", i, rate)
                tail = x[-int(2.4 * rate):]
                self.assertLess(np.max(np.abs(tail)), 10 ** (-40 / 20))
                self.assertGreater(np.max(np.abs(x)), 10 ** (-31 / 20) * 0.5)

    def test_level_scenes_hold_several_settled_levels(self):
        rate = 44100
        for i in (3, 7, 11):
            with self.subTest(sequence=i):
                x = material.sequence("train", i, rate, level_scenes=True)
                self.assertFalse(np.array_equal(x, material.sequence("train", i, rate)))
                # 50 ms frames: a held level shows as a run of frames within 1 dB of each other
                frames = 20 * np.log10(np.sqrt(np.mean(x[:len(x) // 2205 * 2205].reshape(-1, 2205) ** 2, axis=1)) + 1e-12)
                held = [frames[k] for k in range(len(frames) - 4) if np.ptp(frames[k:k + 5]) < 1.0]
                self.assertGreater(len(held), len(frames) // 2)
                self.assertGreater(np.ptp(held), 8.0)
        # the other sequences are unchanged, and the held-out set has none
        np.testing.assert_array_equal(material.sequence("train", 5, rate, level_scenes=True),
                                      material.sequence("train", 5, rate))

    def test_rising_scenes_only_step_up(self):
        rate = 44100
        for i in (3, 7, 11):
            with self.subTest(sequence=i):
                x = material.sequence("train", i, rate, rising_scenes=True)
                self.assertFalse(np.array_equal(x, material.sequence("train", i, rate, level_scenes=True)))
                frames = 20 * np.log10(np.sqrt(np.mean(x[:len(x) // 2205 * 2205].reshape(-1, 2205) ** 2, axis=1)) + 1e-12)
                # 50 ms frames of a steady source: no frame more than 1 dB below the one before
                self.assertGreater(np.min(np.diff(frames)), -1.0)
                self.assertGreater(frames[-1] - frames[0], 10.0)
        np.testing.assert_array_equal(material.sequence("train", 5, rate, rising_scenes=True),
                                      material.sequence("train", 5, rate))

    def test_sine_scenes_are_rising_scenes_of_one_sine(self):
        rate = 48000
        for i in (3, 7, 11):
            with self.subTest(sequence=i):
                x = material.sequence("train", i, rate, sine_scenes=1.0).astype(np.float64)
                # 50 ms blocks
                blocks = x[:len(x) // 2400 * 2400].reshape(-1, 2400)
                rms = np.sqrt(np.mean(blocks ** 2, axis=1))
                frames = 20 * np.log10(rms + 1e-12)
                self.assertGreater(np.min(np.diff(frames)), -1.0)
                self.assertGreater(frames[-1] - frames[0], 10.0)
                # one sine under a level envelope: evenly spaced zero crossings at a frequency in range
                crossings = np.nonzero(np.diff(np.signbit(x[rate // 2:])))[0]
                period = 2 * np.diff(crossings)
                self.assertLess(np.ptp(period), 3)
                self.assertGreaterEqual(rate / np.mean(period), material.SINE_SCENE_HZ[0] * 0.99)
                self.assertLessEqual(rate / np.mean(period), material.SINE_SCENE_HZ[1] * 1.01)
                # and a sine's crest factor (a triangle's or saw's is 1.73)
                crest = np.max(np.abs(blocks), axis=1) / (rms + 1e-15)
                self.assertAlmostEqual(float(np.median(crest)), math.sqrt(2), delta=0.03)
        for i in (4, 5):
            np.testing.assert_array_equal(material.sequence("train", i, rate, sine_scenes=1.0),
                                          material.sequence("train", i, rate, rising_scenes=True))
        # with half of them sines, every other rising scene is the plain one
        np.testing.assert_array_equal(material.sequence("train", 3, rate, sine_scenes=0.5),
                                      material.sequence("train", 3, rate, rising_scenes=True))
        np.testing.assert_array_equal(material.sequence("train", 7, rate, sine_scenes=0.5),
                                      material.sequence("train", 7, rate, sine_scenes=1.0))

    def test_long_bursts_are_longer_and_leave_the_release_its_bed(self):
        rate, frame = 44100, 441

        def loud_span(x):
            # 10 ms frames within 10 dB of the loudest: the burst (the bed
            # sits at least 12 dB below it)
            frames = 20 * np.log10(np.sqrt(np.mean(x[:len(x) // frame * frame].reshape(-1, frame) ** 2, axis=1)) + 1e-12)
            loud = np.nonzero(frames > frames.max() - 10)[0]
            return (loud[-1] - loud[0] + 1) * frame / rate, (loud[-1] + 1) * frame / rate

        plain, long = [], []
        for i in range(0, 24, 2):
            plain.append(loud_span(material.sequence("train", i, rate))[0])
            span, end = loud_span(material.sequence("train", i, rate, long_bursts=True))
            long.append(span)
            self.assertLessEqual(end, material.SEQ_SECONDS - 1.9 + frame / rate)
        self.assertGreater(np.median(long), 2 * np.median(plain))
        self.assertGreater(np.median(long), material.LONG_BURSTS_S[0])
        np.testing.assert_array_equal(material.sequence("train", 5, rate, long_bursts=True),
                                      material.sequence("train", 5, rate))

    def test_release_frames_follow_drops_of_level_for_the_window(self):
        import train
        rate = 44100
        rng = np.random.default_rng(5)
        x = rng.standard_normal(5 * rate) * 10 ** (-60 / 20)
        x[int(0.5 * rate):int(1.5 * rate)] = sine(rate, 1.0, -10)  # a burst
        x[int(3.5 * rate):] *= 10 ** (-6 / 20)  # a drop too small to release from
        marked = train.release_frames(x[None].astype(np.float32), rate)[0]
        on = np.nonzero(marked)[0] * train.FRAME / rate
        self.assertAlmostEqual(on[0], 1.5, delta=0.01)
        self.assertAlmostEqual(on[-1], 1.5 + train.RELEASE_WINDOW_S, delta=0.01)
        self.assertEqual(len(on), np.ptp(np.nonzero(marked)[0]) + 1)

    def test_steady_frames_mark_the_tail_of_each_held_level(self):
        import train
        rate = 44100
        holds = ((-70, 1.0), (-40, 1.2), (-36, 0.8), (-10, 1.0))
        x = np.concatenate([sine(rate, s, level) for level, s in holds] + [sine(rate, 2.0, -30)])
        # the last step up swings by 10 dB three times a second
        swing = np.arange(rate) / rate
        x[int(3.0 * rate):int(4.0 * rate)] *= 1.0 + 0.5 * np.sin(2 * np.pi * 3.0 * swing)
        marked = train.steady_frames(x[None].astype(np.float32), rate)[0]
        t = (np.arange(len(marked)) + 1) * train.FRAME / rate
        start = 0.0
        for level, seconds in holds[:3]:
            settle = start + train.STEADY_WINDOW_S + train.STEADY_SMOOTH_S
            hold = (t > start) & (t <= start + seconds)
            self.assertFalse(marked[hold & (t < start + train.STEADY_WINDOW_S)].any(), level)
            end = start + seconds - train.STEADY_SMOOTH_S / 2
            self.assertTrue(marked[hold & (t > settle) & (t < end)].all(), level)
            start += seconds
        self.assertFalse(marked[(t > 3.0) & (t < 4.0)].any())
        # after a step down only once the louder level is RELEASE_WINDOW_S past
        after = t > 4.0
        self.assertFalse(marked[after & (t < 4.0 + train.RELEASE_WINDOW_S)].any())
        self.assertTrue(marked[after & (t > 4.0 + train.RELEASE_WINDOW_S + train.STEADY_SMOOTH_S)].all())

    def test_onset_frames_mark_the_span_after_each_sudden_rise(self):
        import train
        rate = 44100
        rng = np.random.default_rng(7)
        x = rng.standard_normal(3 * rate) * 10 ** (-60 / 20)
        x[int(0.5 * rate):int(0.8 * rate)] = sine(rate, 0.3, -10)  # an onset from the bed
        x[int(0.8 * rate):int(1.0 * rate)] = sine(rate, 0.2, -2)  # louder, but only by 8 dB
        x[int(1.5 * rate):int(1.6 * rate)] = sine(rate, 0.1, -20)  # from the bed again
        x[int(2.0 * rate):] *= 10 ** (12 / 20)  # a rise too small to count
        marked = train.onset_frames(x[None].astype(np.float32), rate)[0]
        span = int(round(train.ONSET_SPAN_S * rate / train.FRAME))
        starts = [int(0.5 * rate) // train.FRAME, int(1.5 * rate) // train.FRAME]
        expected = np.zeros_like(marked)
        for k in starts:
            # the frame that holds the rise may count as its first
            expected[k:k + span + 1] = 1.0
        self.assertTrue(np.all(marked <= expected))
        self.assertEqual(marked.sum(), 2 * span)
        for k in starts:
            self.assertEqual(marked[k:k + span + 1].sum(), span)

    def test_esr_emphasis_weights_the_error_of_the_marked_frames(self):
        import train
        rng = np.random.default_rng(4)
        t = torch.from_numpy((rng.standard_normal((2, 1024)) * 0.1).astype(np.float32))
        mask = torch.zeros((2, 1024 // train.FRAME))
        mask[:, 4:8] = 1.0
        for lo, hi, grows in ((5, 7, True), (10, 14, False)):
            y = t.clone()
            y[:, lo * train.FRAME:hi * train.FRAME] *= 0.5
            plain = train.losses(torch, y, t)
            weighted = train.losses(torch, y, t, esr_emphasis=2.0 * mask)
            self.assertEqual(float(plain[1]), float(weighted[1]))
            self.assertEqual(float(plain[2]), float(weighted[2]))
            # the error of the marked frames counts three times
            self.assertAlmostEqual(float(weighted[0]), (3.0 if grows else 1.0) * float(plain[0]), places=5)

    def test_emphasis_counts_only_the_marked_frames(self):
        import train
        rng = np.random.default_rng(3)
        t = torch.from_numpy((rng.standard_normal((2, 1024)) * 0.1).astype(np.float32))
        mask = torch.zeros((2, 1024 // train.FRAME))
        mask[:, 4:8] = 1.0
        y_in = t.clone()
        y_in[:, 4 * train.FRAME:8 * train.FRAME] *= 0.5
        y_out = t.clone()
        y_out[:, 10 * train.FRAME:14 * train.FRAME] *= 0.5
        for y, grows in ((y_in, True), (y_out, False)):
            plain = train.losses(torch, y, t)
            weighted = train.losses(torch, y, t, emphasis=2.0 * mask)
            self.assertEqual(float(plain[0]), float(weighted[0]))
            self.assertEqual(float(plain[2]), float(weighted[2]))
            if grows:
                # half the amplitude in 4 of 16 frames: 0.602 in log10 power
                self.assertAlmostEqual(float(weighted[1]), 3 * float(plain[1]), places=5)
            else:
                self.assertEqual(float(plain[1]), float(weighted[1]))

    def test_levels_stay_within_the_model_input_range(self):
        for i in range(1, 12, 2):
            x = material.sequence("heldout", i, 44100)
            self.assertLessEqual(np.max(np.abs(x)), 1.0)
            self.assertTrue(np.all(np.isfinite(x)))


def peak_db(x):
    return 20 * np.log10(np.max(np.abs(np.asarray(x, np.float64))) + 1e-12)


class RecipeScenes(unittest.TestCase):
    RATE = 44100
    SECONDS = 12.0

    def scenes_of(self, kind, count=6):
        return [material.scene_sequence("train", i, kind, self.RATE, self.SECONDS) for i in range(count)]

    def test_kinds_get_their_shares_interleaved(self):
        shares = {"latch": 0.25, "dc": 0.125, "speech": 0.625}
        kinds = material.scene_kinds(16, shares)
        self.assertEqual([kinds.count(k) for k in ("latch", "dc", "speech")], [4, 2, 10])
        # any leading half keeps about the mix
        self.assertEqual(kinds[:8].count("latch"), 2)
        self.assertEqual(len(material.scene_kinds(7, shares)), 7)

    def test_latch_scenes_hold_a_steady_bed_long_after_a_louder_burst(self):
        rate = self.RATE
        for i, x in enumerate(self.scenes_of("latch")):
            with self.subTest(sequence=i):
                bed = x[-int(material.LATCH_BED_AFTER_S * rate):]
                bed_db = peak_db(bed)
                self.assertGreaterEqual(bed_db, material.LATCH_BED_DB[0] - 0.1)
                self.assertLessEqual(bed_db, material.LATCH_BED_DB[1] + 0.1)
                rise = peak_db(x) - bed_db
                self.assertTrue(material.LATCH_RISE_DB[0] - 0.5 <= rise <= material.LATCH_RISE_DB[1] + 0.5
                                or peak_db(x) >= -0.6, rise)
                frames = np.sqrt(np.mean(bed[:len(bed) // 4410 * 4410].astype(np.float64).reshape(-1, 4410) ** 2,
                                         axis=1))
                self.assertLess(np.ptp(20 * np.log10(frames)), 0.5)

    def test_dc_is_held_for_the_whole_sequence(self):
        rate = self.RATE
        for i, x in enumerate(self.scenes_of("dc")):
            with self.subTest(sequence=i):
                half = len(x) // 2
                first, last = float(np.mean(x[:half])), float(np.mean(x[half:]))
                level = 20 * np.log10(abs(first))
                self.assertGreaterEqual(level, material.DC_DB[0] - 1)
                self.assertLessEqual(level, material.DC_DB[1] + 1)
                self.assertAlmostEqual(first, last, delta=0.2 * abs(first))

    def test_subsonic_scenes_carry_a_sine_below_the_audio_band(self):
        import scipy.signal as sps
        sos = sps.butter(4, 18.0 / (self.RATE / 2), output="sos")
        for i, x in enumerate(self.scenes_of("subsonic")):
            with self.subTest(sequence=i):
                low = sps.sosfiltfilt(sos, x.astype(np.float64))[self.RATE:-self.RATE]
                self.assertGreater(peak_db(low), material.SUBSONIC_DB[0] - 3)

    def test_full_band_scenes_reach_the_top_octave(self):
        for i, x in enumerate(self.scenes_of("fullband")):
            with self.subTest(sequence=i):
                power = np.abs(np.fft.rfft(x.astype(np.float64))) ** 2
                self.assertGreater(power[len(power) // 2:].sum() / power.sum(), 0.01)

    def test_every_scene_is_reproducible_bounded_and_differs_between_splits(self):
        for kind in material.SCENES:
            with self.subTest(kind=kind):
                a = material.scene_sequence("train", 1, kind, 48000, 3.0)
                np.testing.assert_array_equal(a, material.scene_sequence("train", 1, kind, 48000, 3.0))
                self.assertFalse(np.array_equal(a, material.scene_sequence("heldout", 1, kind, 48000, 3.0)))
                self.assertEqual(len(a), 3 * 48000)
                self.assertLessEqual(np.max(np.abs(a)), 1.0)


class SpectralTerm(unittest.TestCase):
    def test_weighs_harmonics_forty_db_down_nearly_as_much_as_twenty_db_down(self):
        # on a log-magnitude scale a harmonic 40 dB down weighs nearly as
        # much as one 20 dB down, where the ESR drops a hundredfold
        import train
        rate = 44100
        t = torch.from_numpy(sine(rate, 0.1, -52.0)[None].astype(np.float64))
        third = torch.from_numpy(sine(rate, 0.1, -52.0, freq=3000.0)[None].astype(np.float64))
        esr, spectral = {}, {}
        for share in (0.1, 0.01):
            esr[share] = float(train.losses(torch, t + share * third, t)[0])
            spectral[share] = float(train.spectral_distance(torch, t + share * third, t))
        self.assertGreater(esr[0.1] / esr[0.01], 90)
        self.assertLess(spectral[0.1] / spectral[0.01], 5)
        self.assertEqual(float(train.spectral_distance(torch, t, t)), 0.0)

    def test_passes_a_gradient_to_the_output(self):
        import train
        y = (1e-3 * torch.randn(2, 512, dtype=torch.float64, generator=torch.Generator().manual_seed(0))).requires_grad_()
        t = torch.from_numpy(np.stack([sine(44100, 512 / 44100, -30.0)] * 2).astype(np.float64))
        train.spectral_distance(torch, y, t).backward()
        self.assertGreater(float(y.grad.abs().sum()), 0.0)


class ListenerChecks(unittest.TestCase):
    def test_thd_of_a_known_harmonic(self):
        import evaluate
        rate = 48000
        for share in (0.0, 0.01, 0.1):
            with self.subTest(share=share):
                x = sine(rate, 2.0, -10.0) + share * sine(rate, 2.0, -10.0, freq=3000.0)
                self.assertAlmostEqual(evaluate.thd_percent(x, rate, 1000.0), 100 * share, delta=0.002)

    def test_recovery_counts_until_the_gain_stays_within_a_db(self):
        import evaluate
        teacher_gain = np.zeros(100)
        cases = {"at once": (np.zeros(100), 0.0), "after 30 frames": (np.r_[np.full(50, -5.0), np.zeros(50)], 0.3),
                 "never": (np.full(100, -3.0), float("inf")),
                 "back, then down again": (np.r_[np.zeros(60), np.full(40, -2.0)], float("inf"))}
        for name, (gain, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(evaluate.recovery_s(gain, teacher_gain, 20, 0.01), expected)


class Recipe(unittest.TestCase):
    """A tiny recipe end to end: two models of a few seconds each."""

    TINY = {"version": 1, "seed": 3,
            "material": {"seconds": 1.0, "train": 4, "heldout": 2, "shares": {"latch": 0.5, "dc": 0.5}},
            "network": {"input_scale": 10.0, "level_units": 2, "level_range": [3.0, 300.0]},
            "training": {"minutes": [0.03] * 5, "lr0": 0.01, "lr1": 0.001, "batch": 2, "chunk": 512,
                         "release_weight": 2.0, "spectral_weight": 1.0},
            "evaluation": {"stress_seconds": 0.0}}
    MODELS = [0, 1]

    def check_outputs(self, out_dir, results):
        import recipe
        with open(os.path.join(out_dir, "provenance.json")) as f:
            provenance = json.load(f)
        self.assertEqual([r["model"] for r in results], self.MODELS)
        for index in self.MODELS:
            name = settings.info(index).file_name
            net = model_mod.read_model_file(os.path.join(out_dir, "models", name))
            self.assertTrue(all(torch.isfinite(p).all() for p in net.parameters()))
            p = provenance[name]
            self.assertEqual((p["recipe_version"], p["seed"], p["recipe_sha256"]),
                             (1, 3, recipe.digest(self.TINY)))
            self.assertEqual(set(p["material_sha256"]), {"train", "heldout"})
            self.assertGreater(p["steps"], 0)
        with open(os.path.join(out_dir, "report.json")) as f:
            self.assertEqual([r["name"] for r in json.load(f)],
                             [settings.info(i).name for i in self.MODELS])

    def run_tiny(self, runner):
        import recipe
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out")
            try:
                _, results = recipe.run(self.MODELS, self.TINY, runner, out, work)
            finally:
                runner.close()
            self.check_outputs(out, results)

    def test_tiny_recipe_on_the_local_pool(self):
        import recipe
        self.run_tiny(recipe.LocalPool(2))

    def test_tiny_recipe_on_a_local_dask_cluster(self):
        import distributed
        import recipe
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with mock.patch.dict(os.environ, {"PYTHONPATH": here}):
            cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
            try:
                runner = recipe.DaskCluster(cluster.scheduler_address)
                self.run_tiny(runner)
            finally:
                cluster.close()


if __name__ == "__main__":
    unittest.main()
