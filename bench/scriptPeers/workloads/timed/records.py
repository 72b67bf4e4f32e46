# A store of records by string key: look-ups, field updates (by a literal
# name and by a name held in a variable), deletes and re-inserts, the way a
# cache of users or items is kept.
import time


def bump(rec, field, by):
    rec[field] = rec[field] + by
    return rec[field]


def main():
    store = {}
    n = 100000
    for i in range(n):
        store["user" + str(i)] = {"name": "name" + str(i), "score": i % 1000, "level": i % 10, "active": True,
                                  "visits": 0}

    fields = ["score", "visits", "level"]
    t0 = time.process_time()
    total = 0
    seed = 7
    for _ in range(20):
        for j in range(n):
            seed = (seed * 1103515245 + 12345) % 2147483648
            key = "user" + str(seed % n)
            if key not in store:
                store[key] = {"name": "again" + str(j), "score": 0, "level": 1, "active": True, "visits": 0}
                continue
            rec = store[key]
            rec["score"] += rec["level"]
            bump(rec, fields[j % 3], 1)
            if rec["score"] > 5000:
                total = (total + rec["score"] + rec["visits"]) % 1000003
                del store[key]
            elif rec["active"]:
                total = (total + rec["level"]) % 1000003
    t = time.process_time() - t0
    print(total + len(store))
    print("time %.6f" % t)


main()
