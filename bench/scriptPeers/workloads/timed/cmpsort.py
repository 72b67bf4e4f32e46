# A million integers sorted by a script comparator. The comparisons are
# counted in a sort of a copy first (untimed), so the time per comparison
# can be set beside another runtime's.
import functools
import time


def main():
    seed = 12345
    data = []
    for _ in range(1000000):
        seed = (seed * 16807) % 2147483647
        data.append(seed % 1000000)

    count = 0

    def counting(x, y):
        nonlocal count
        count += 1
        return (x > y) - (x < y)

    sorted(data, key=functools.cmp_to_key(counting))

    a = list(data)
    t0 = time.process_time()
    a.sort(key=functools.cmp_to_key(lambda x, y: (x > y) - (x < y)))
    t = time.process_time() - t0

    check = 0
    for i in range(0, len(a), 1000):
        check = (check * 31 + a[i]) % 1000003
    print(check)
    print("time %.6f" % t)
    print("count %d" % count)


main()
