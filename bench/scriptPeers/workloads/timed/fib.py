# Recursive fib: the cost of a script call and return.
import time


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def main():
    t0 = time.process_time()
    r = fib(32)
    t = time.process_time() - t0
    print(r)
    print("time %.6f" % t)


main()
