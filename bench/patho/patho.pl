#!/usr/bin/perl
# The searches of patterns.tsv in perl, with the records of patho.cpp.
# Each size is timed in a child: perl cannot stop a match from inside, so a
# search past the limit is ended by the child's timer, whose default action
# ends the process. A row marked `each` is searched for every match in turn,
# by perl's own loop (m//g); its record holds the last match.
use strict;
use warnings;
use Time::HiRes qw(time);
use POSIX qw(_exit WIFSIGNALED WTERMSIG WIFEXITED WEXITSTATUS SIGALRM);
use Getopt::Long;

my ($limit, $min_time) = (2.0, 0.2);
GetOptions('limit=f' => \$limit, 'min-time=f' => \$min_time)
  or die "usage: patho.pl [--limit SECONDS] [--min-time SECONDS] [patterns.tsv]\n";
my $file = shift // 'bench/patho/patterns.tsv';

sub bytes_of {
  my ($s) = @_;
  return $1 if $s =~ /^(\d+)$/;
  return $1 * 1024 if $s =~ /^(\d+)K$/;
  return $1 * 1024 * 1024 if $s =~ /^(\d+)M$/;
  return -1;
}

# perl caps the iterations of a repeated group at its recursion limit, with
# a warning: past it the search is another one, so the row stops there.
# One search, or (each) all of them: whether it matched, and the last match.
sub search {
  my ($re, $text, $each) = @_;
  return $text =~ $re ? (1, $-[0], $+[0]) : (0, -1, -1) unless $each;
  my ($hit, $from, $to) = (0, -1, -1);
  while ($text =~ /$re/g) {
    ($hit, $from, $to) = (1, $-[0], $+[0]);
  }
  return ($hit, $from, $to);
}

sub time_in_child {
  my ($out, $re, $text, $each) = @_;
  my $capped = 0;
  local $SIG{__WARN__} = sub { $capped = 1 if $_[0] =~ /recursion limit/; warn $_[0] unless $capped };
  Time::HiRes::alarm($limit);
  my $start = time;
  my ($hit, $from, $to) = search($re, $text, $each);
  Time::HiRes::alarm(0);
  my ($runs, $spent) = (1, time - $start);
  if ($capped) {
    print $out "cap\t0\t-1\t-1\n";
  } elsif (!$hit) {
    print $out "nomatch\t0\t-1\t-1\n";
  } else {
    while ($spent < $min_time) {
      search($re, $text, $each);
      ++$runs;
      $spent = time - $start;
    }
    printf $out "ok\t%.6g\t%d\t%d\n", $spent / $runs, $from, $to;
  }
  close $out;
  _exit(0);
}

sub time_search {
  my ($re, $text, $each) = @_;
  pipe(my $in, my $out) or die "pipe: $!\n";
  my $pid = fork // die "fork: $!\n";
  if ($pid == 0) {
    close $in;
    time_in_child($out, $re, $text, $each);
  }
  close $out;
  my $got = <$in> // '';
  close $in;
  waitpid($pid, 0);
  my $w = $?;
  chomp $got;
  return split /\t/, $got if $got ne '' && WIFEXITED($w) && WEXITSTATUS($w) == 0;
  return (WIFSIGNALED($w) && WTERMSIG($w) == SIGALRM ? 'limit' : 'failed', 0, -1, -1);
}

open my $table, '<', $file or die "patho.pl: cannot read $file\n";
$| = 1;
my $broken = 0;
while (my $line = <$table>) {
  chomp $line;
  next if $line eq '' || $line =~ /^#/;
  my @f = split /\t/, $line, -1;
  die "patho.pl: a row needs 8 columns, and a ninth of one or each: $line\n"
    unless @f == 8 || (@f == 9 && $f[8] =~ /^(one|each)$/);
  my ($name, undef, $pattern, undef, undef, $unit, $tail, $sizes, $searches) = @f;
  my $each = ($searches // 'one') eq 'each';
  my $re = eval { qr/$pattern/ };
  warn "patho.pl: ERROR: row '$name': pattern does not compile: $pattern\n" unless $re;
  my $stopped = 0;
  for my $size (split ' ', $sizes) {
    my $bytes = bytes_of($size);
    die "patho.pl: ERROR: row '$name': size $size is no whole number of units\n"
      if $bytes < 0 || $bytes % length($unit) != 0;
    my $text = ($unit x ($bytes / length $unit)) . $tail;
    my @r = !$re ? ('error', 0, -1, -1) : $stopped ? ('skipped', 0, -1, -1) : time_search($re, $text, $each);
    $stopped = 1 if $r[0] ne 'ok';
    if ($r[0] eq 'nomatch') {
      warn sprintf "patho.pl: ERROR: row '%s' is broken: no match in its text of %d bytes\n", $name, length $text;
      ++$broken;
    }
    print join("\t", $name, $bytes, length $text, @r), "\n";
  }
}
exit($broken ? 1 : 0);
