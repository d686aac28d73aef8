"""The learning example, on a small budget with a fixed seed: the mean
policy scores better after it than before."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "examples"))

import learn_sprint  # noqa: E402


class LearningExample(unittest.TestCase):
    def test_a_few_generations_make_the_sprint_longer(self):
        out = learn_sprint.learn(minutes=None, generations=5, popsize=8, threads=2, seed=1, quiet=True)
        self.assertGreater(out["after"], out["before"] + 0.05, out)


if __name__ == "__main__":
    unittest.main()
