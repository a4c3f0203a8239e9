#!/usr/bin/perl
# The same failing searches as patho.cpp, timed in perl, same output format.
use strict;
use warnings;
use Time::HiRes qw(time);

my $file = shift // 'bench/patho/patterns.tsv';
open my $table, '<', $file or die "usage: patho.pl [patterns.tsv]\n";
while (my $line = <$table>) {
  chomp $line;
  next if $line eq '' || $line =~ /^#/;
  my ($name, undef, $pattern, $unit, $tail, @sizes) = split /\t/, $line;
  my $re = qr/$pattern/;
  my @t;
  for my $n (@sizes) {
    my $text = ($unit x $n) . $tail;
    my ($runs, $start, $spent) = (0, time, 0);
    do {
      die "matched: $name\n" if $text =~ $re;
      ++$runs;
      $spent = time - $start;
    } while ($spent < 0.2);
    push @t, $spent / $runs;
  }
  my $growth = log($t[2] / $t[0]) / log($sizes[2] / $sizes[0]);
  printf "%s\t%s\t%.3g %.3g %.3g\t%.2f\n", $name, join(' ', @sizes), @t, $growth;
}
