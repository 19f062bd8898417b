/* The exec-to-exit baseline for twinlinkctl: the smallest program that does the exchange of
 * `twinlinkctl on MODULE 1` with blocking sockets and nothing else: probe, banner, the two
 * reads, the relay command and its LED command, each acknowledged before the next.
 *
 *   cli_baseline ADDRESS PORT RELAY LED    (command bytes in hex, e.g. 15 20)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int Exchange(int fd, unsigned char command) {
  unsigned char frame[7] = {0xFF, 0xFA, 0x2C, 0x32, command, 0xFF, 0xF0};
  unsigned char ack[7];
  size_t got = 0;
  if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) != (ssize_t)sizeof frame) return 0;
  while (got < sizeof ack) {
    ssize_t n = recv(fd, ack + got, sizeof ack - got, 0);
    if (n <= 0) return 0;
    got += (size_t)n;
  }
  return ack[3] == 0x97;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  struct sockaddr_in to = {0};
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  inet_pton(AF_INET, argv[1], &to.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) return 3;
  unsigned char probe[2] = {0xFF, 0xF6}, banner[64];
  if (send(fd, probe, 2, MSG_NOSIGNAL) != 2 || recv(fd, banner, sizeof banner, 0) < 35) return 1;
  if (!Exchange(fd, 0x30) || !Exchange(fd, 0x30)) return 1;
  if (!Exchange(fd, (unsigned char)strtol(argv[3], NULL, 16))) return 1;
  if (!Exchange(fd, (unsigned char)strtol(argv[4], NULL, 16))) return 1;
  close(fd);
  return 0;
}
