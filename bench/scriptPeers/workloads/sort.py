def main():
    total = 0
    seed = 12345
    for _ in range(10):
        a = []
        for i in range(100000):
            seed = (seed * 16807) % 2147483647
            a.append(seed % 1000000)
        a.sort()
        total = (total + a[0] + a[49999] + a[99999]) % 1000003
    print(total)
main()
