def main():
    total = 0
    for _ in range(600):
        parts = []
        for i in range(1, 2001):
            parts.append("item" + str(i) + ";")
        total += len("".join(parts))
    print(total)
main()
