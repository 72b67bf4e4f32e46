def main():
    total = 0
    for _ in range(20):
        t = {}
        for i in range(1, 50001):
            t["k" + str(i)] = i
        for i in range(1, 50001):
            total = (total + t["k" + str(i)]) % 1000003
    print(total)
main()
