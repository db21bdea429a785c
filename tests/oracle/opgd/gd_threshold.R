# The GD ecological threshold for 30 rows, as the chart caption prints it.
# Run here: Rscript gd_threshold.R
cat(sprintf("%.17g,%.4f\n", qf(0.9, 29, 29), qf(0.9, 29, 29)), file = "gd_threshold.txt")
