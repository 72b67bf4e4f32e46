# map, filter and reduce over an array with small lambdas, some of them
# composed from others (each call of a composed one calls the two it
# closes over).
import functools
import time


def main():
    compose = lambda f, g: lambda x: f(g(x))  # noqa: E731
    scale = lambda k: lambda x: x * k  # noqa: E731
    shift = lambda k: lambda x: x + k  # noqa: E731
    step = compose(shift(7), scale(3))
    odd = lambda x: x % 2 == 1  # noqa: E731
    small = compose(lambda x: x < 2000000, step)

    data = [(i * 7919) % 1000003 for i in range(200000)]

    t0 = time.process_time()
    total = 0
    for _ in range(10):
        mapped = list(map(step, data))
        kept = list(filter(small, filter(odd, mapped)))
        total = (total + functools.reduce(lambda acc, x: (acc + x) % 1000003, kept, 0) + len(mapped)) % 1000003
    t = time.process_time() - t0
    print(total)
    print("time %.6f" % t)


main()
