"""The answers every count and timing of many answers reads: positive,
negative and out-of-range values in a fixed mix, then 0."""
import random
import sys


def write_answers(path, count):
    rng = random.Random(1)
    with open(path, "w") as f:
        for _ in range(count):
            r = rng.random()
            if r < 0.45:
                v = rng.randint(1, 32767)
            elif r < 0.9:
                v = -rng.randint(1, 32768)
            else:
                v = rng.choice([1, -1]) * rng.randint(32768, 10**6)
            f.write(f"{v}\n")
        f.write("0\n")


if __name__ == "__main__":
    write_answers(sys.argv[1], int(sys.argv[2]))
