if (a) b(
