/* The cost of starting and ending a process: the floor for a run that only lists. */
int main(void) { return 0; }
