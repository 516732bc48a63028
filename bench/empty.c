/* A program that does nothing, linked both ways the program can be: what
 * the link alone costs a start, whatever the program does after it. */
int main(void) { return 0; }
