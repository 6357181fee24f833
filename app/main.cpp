// The program entry; it grows with the run function.
int main() {
  return 0;
}
