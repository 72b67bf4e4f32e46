"""Shared by the peer harnesses: the order of the runs within a round."""


def round_order(items, round_index):
    """The items starting one further each round. A run right after another
    process's exit finds that process's memory just given back (small pages
    where it may want huge ones), so no column may always take the same
    place: over the rounds each column runs after each other one."""
    k = round_index % len(items) if items else 0
    return items[k:] + items[:k]
