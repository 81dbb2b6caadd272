// Placeholder until the Linux host lands: the host helper replaces this file.
int main() { return 1; }
