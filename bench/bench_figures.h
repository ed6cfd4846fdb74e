// The headline figures kelvane_bench prints after Google Benchmark's own
// report: one line per figure, beside the same work done the reference way
// (engine off, scalar path) measured in the same run, and the goal.
//
// A bench file registers its figures at static initialisation:
//   const int k_figures = bench_figure({...});
// Names are run names as the report prints them (the "_median" aggregate of
// a repeated benchmark). With a yardstick set, both figures are divided by
// the yardstick's counter (throughput relative to another library). With
// `at_most` the figure is a cost instead: the yardstick's counter divided by
// the run's (its time as a multiple of the yardstick's), and the goal is an
// upper bound. Every figure also goes to the table `make bench` prints at
// its end (bench_record.h).
#pragma once

struct BenchFigure {
  const char* title;       // "interpreter, CPU-bound loop"
  const char* unit;        // printed after the figure: "x console"
  const char* bench;       // the run measured
  const char* base_bench;  // the reference run
  const char* base_label;  // what the reference is: "engine off"
  const char* counter;     // counter read from both runs
  const char* yardstick;   // optional run whose counter divides both figures
  double goal;             // the figure wanted, at least (at most with at_most)
  bool at_most = false;
  // The figure times the GL driver's own drawing against our software
  // rasteriser: its goal is for a GPU and is not judged on a software GL.
  bool gpu_goal = false;
};

int bench_figure(const BenchFigure& figure);
// The GL renderer the benches drew with (GL_RENDERER), told once it is up:
// a software one (Mesa's llvmpipe or softpipe) leaves gpu_goal figures
// unjudged.
void bench_figures_gl_renderer(const char* renderer);
