// A C++ program that does nothing: the floor for the start-up time of one.
int main() { return 0; }
