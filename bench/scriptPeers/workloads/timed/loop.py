# A numeric loop: integer and float arithmetic on locals, a compare and a
# branch per round.
import time


def main():
    t0 = time.process_time()
    total = 0
    x = 0.5
    for i in range(10000000):
        total = (total + i * 3 - (i % 7)) % 1000003
        x = x * 0.999 + 0.25
        if x > 100.0:
            x -= 100.0
    t = time.process_time() - t0
    print(total + int(x * 1000))
    print("time %.6f" % t)


main()
