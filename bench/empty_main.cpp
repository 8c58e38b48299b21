// Does nothing; falling off the end of main returns zero, a successful exit.
int main() {}
