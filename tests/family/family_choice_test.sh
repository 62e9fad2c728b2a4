# mvmix(X)'s choice over the family (its default grid and shared search) against Mclust(X) on data
# of mclust that both fit in well under a second: the same model and G with the same BIC (1e-6
# relative), or a lower BIC (bench/family/choice.R without timing).
source "$MVMIX_SOURCE_DIR/tests/hosts/hosts_env.sh"
Rscript "$MVMIX_SOURCE_DIR/bench/family/choice.R" --sets thyroid,ex4.4.2,diabetes,ex4.1 --reps 0
